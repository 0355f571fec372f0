#pragma once

// The state of one run, passed by reference to every stage so that one
// process can perform many runs (the tests do).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "log/log.h"
#include "netmail/packet.h"
#include "platform/host.h"
#include "platform/profile.h"
#include "run/attic.h"
#include "run/kill_report.h"

namespace ostrel {

// Which links the pause lists name, and since which day (0: no day given),
// for echoes and for file echoes; by the links' places in the settings.
struct PauseMark {
  bool paused = false;
  std::int32_t day = 0;
};
enum class PauseCategory : std::size_t { kEchoes, kFileEchoes };
class PauseState {
 public:
  PauseMark& at(std::size_t place, PauseCategory category) {
    if (marks_.size() <= place) {
      marks_.resize(place + 1);
    }
    return marks_[place][static_cast<std::size_t>(category)];
  }
  // A mark stays where it is for the whole run: the marks of every link
  // are made at the first ask, so that no later one moves them (a request
  // holds its link's mark while the lists are written for all links).
  PauseMark& of(const Settings& settings, const LinkEntry& link,
                PauseCategory category) {
    if (marks_.size() < settings.links.size()) {
      marks_.resize(settings.links.size());
    }
    return at(static_cast<std::size_t>(&link - settings.links.data()),
              category);
  }

 private:
  std::vector<std::array<PauseMark, 2>> marks_;
};

// A message a run with MAXPAUSE holds until it knows for how many links it
// asks: the words the log names it by ("pause message to Areafix from
// 2:463/52.0") and, in a kill run, the message itself.
struct HeldMessage {
  std::string shown;
  std::optional<NetmailMessage> message;
};
// A pause or unlink request for one link and category, and its notices.
struct HeldRequest {
  const LinkEntry* link = nullptr;
  PauseCategory category = PauseCategory::kEchoes;
  std::vector<HeldMessage> messages;  // the request first
};
// What a run with MAXPAUSE would ask, link by link; sent after the last
// link when it is for no more links than MAXPAUSE allows.
struct HeldRequests {
  std::vector<HeldRequest> requests;
  std::size_t links = 0;  // the links they are for
  bool heldBack = false;  // they were for more: none went
};

// What the run did for one link, as its summary line and status file
// count it. In a nokill run the figures are what the run decided: what a
// kill run would have deleted and cut.
struct LinkTally {
  std::string address;
  bool busy = false;
  std::int64_t killedFiles = 0;  // files deleted (netmail included)
  std::int64_t killedBytes = 0;  // their sizes
  std::int64_t cutLines = 0;     // flow-file lines removed, files left
  std::int64_t requests = 0;     // pause and unlink requests sent
  bool paused = false;           // a pause request was sent
  bool unlinked = false;         // an unlink request was sent
  int failures = 0;              // failures while the link was worked on
  int firstFailure = 0;          // the run's count of failures before it
};

// The links of the run in the order they were scanned.
struct RunTally {
  std::vector<LinkTally> links;
  // The link being scanned (a blank one should a stage count outside).
  LinkTally& current() {
    if (links.empty()) {
      links.emplace_back();
    }
    return links.back();
  }
  // The figures of the link at `address`, as the scan named it (the
  // current one should it not be among them).
  LinkTally& of(const std::string& address) {
    for (LinkTally& link : links) {
      if (link.address == address) {
        return link;
      }
    }
    return current();
  }
};

struct RunState {
  RunState(Host& h, const BuildProfile& p, const Settings& s, Log& l)
      : host(h),
        profile(p),
        settings(s),
        log(l),
        outbox(h, p, s, l),
        killReport(h, s, l),
        attic(h, p, s, l) {}

  Host& host;
  const BuildProfile& profile;
  const Settings& settings;
  Log& log;
  // The day number of the run's start date; every age and pause day uses it.
  std::int32_t today = 0;
  // The run's packets, and whether any was sent.
  PacketOutbox outbox;
  // What the pause lists say, read before the run and written after it.
  PauseState pauses;
  // What was killed, link by link.
  KillReport killReport;
  // Where a kill puts what it would delete (ATTIC), and its journal.
  Attic attic;
  ReportStream report;  // REPORT, open during the link loop
  // A preview: the host records the changes the run makes.
  bool preview = false;
  // The pause and unlink requests of a run with MAXPAUSE.
  HeldRequests held;
  // What each link's work came to.
  RunTally tally;
};

}  // namespace ostrel
