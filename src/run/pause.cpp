#include "run/pause.h"

#include <tuple>
#include <unordered_map>

#include "base/stream.h"
#include "config/links.h"
#include "config/loader.h"
#include "config/text.h"
#include "io/line_reader.h"
#include "io/replace_file.h"
#include "netmail/packet.h"
#include "run/notices.h"
#include "run/report_file.h"

namespace ostrel {

namespace {

// What differs between the echo and the file-echo category.
struct Category {
  const char* word;
  Keyword list;
  const char* alreadyPaused;
  std::string LinkEntry::*password;
  RobotEntry Settings::*robot;
  std::int32_t LinkEntry::*keep;
  bool LinkEntry::*unlink;
  PauseCategory pause;
};

const Category kEchoes{"echoes",
                       Keyword::kEchoList,
                       "Link already paused for echoes",
                       &LinkEntry::areafixPassword,
                       &Settings::areafix,
                       &LinkEntry::daysToKeepEchoes,
                       &LinkEntry::unlinkEchoes,
                       PauseCategory::kEchoes};
const Category kFileEchoes{"fileechoes",
                           Keyword::kFEchoList,
                           "Link already paused for fileechoes",
                           &LinkEntry::allfixPassword,
                           &Settings::allfix,
                           &LinkEntry::daysToKeepFiles,
                           &LinkEntry::unlinkFileEchoes,
                           PauseCategory::kFileEchoes};

// The leading digits of `text` (0 without any), held within 32 bits.
std::int32_t leadingDigits(std::string_view text) {
  std::int64_t value = 0;
  for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9';
       ++i) {
    value = std::min<std::int64_t>(INT32_MAX, value * 10 + (text[i] - '0'));
  }
  return static_cast<std::int32_t>(value);
}

// One line of a pause list: the link's address, then the day number the
// pause began.
void readPauseLine(const BuildProfile& profile, std::string_view line,
                   const Category& category, const Settings& settings,
                   const LinkIndex& index, PauseState& pauses) {
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) {
    ++start;
  }
  if (start == line.size()) {
    return;
  }
  std::string token;
  const std::string_view rest = nextToken(line.substr(start), token);
  const std::optional<std::size_t> place =
      index.find(token, settings.mainAddress, profile);
  if (place) {
    pauses.at(*place, category.pause) = {true, leadingDigits(rest)};
  }
}

// Reads the list open as `in` line by line, never more of it than a
// settings file may hold.
std::optional<ControlError> readPauseList(
    Host& host, const BuildProfile& profile, std::FILE* in,
    const std::string& path, const Category& category, const Settings& settings,
    PauseState& pauses) {
  const OwnedFile owned(in);
  const LinkIndex index(settings.links);
  // A line is never held past what the whole list may hold.
  LineReader reader(in, kSettingsFileLimit);
  std::string line;
  for (bool first = true; reader.next(line); first = false) {
    if (std::ftell(in) > static_cast<long>(kSettingsFileLimit)) {
      return fatalTooBig(shownPath(host, profile, path));
    }
    if (reader.isLong()) {
      continue;
    }
    if (first) {
      dropByteOrderMark(line);
    }
    readPauseLine(profile, line, category, settings, index, pauses);
  }
  if (reader.failed()) {
    return fatalFileError("error reading ", path);
  }
  return std::nullopt;
}

void writePauseList(RunState& run, const Category& category,
                    bool quiet = false);

// The request for `link` in `category`, announced in the log ("Generating
// pause message to ..."), not yet written.
NetmailMessage fixRequest(RunState& run, const LinkEntry& link,
                          const Category& category) {
  const Settings& settings = run.settings;
  const bool unlink = link.*category.unlink;
  const RobotEntry& robot = settings.*category.robot;
  const std::string& command =
      unlink ? robot.unlinkCommand : robot.pauseCommand;
  run.log.line(1, {unlink ? "Generating unlink message to "
                          : "Generating pause message to ",
                   robot.name, " from ", link.addressText});
  NetmailMessage m;
  m.packetDestination = settings.mainAddress;
  m.toName = robot.name;
  const std::string& password = link.*category.password;
  if (settings.superUser.given && password == "+") {
    // A tosser checks a packet's password against the node it comes from:
    // the superuser's password only passes in a packet from the superuser.
    m.packetOrigin = settings.superUser.address;
    m.origin = settings.superUser.address;
    m.destination = settings.mainAddress;
    m.fromName = "SUPERUSER";
    m.subject = settings.superUser.password;
    m.packetPassword = settings.superUser.password;
    m.body = "%FROM " + formatAddress(link.address) + "\r" + command;
  } else {
    m.packetOrigin = link.address;
    m.origin = link.address;
    m.destination = link.fixAddress;
    m.fromName = "SysOp";
    m.subject = password;
    if (link.usePacketPassword) {
      m.packetPassword = link.areafixPassword;
    }
    m.body = command;
  }
  return m;
}

// A request that went is kept beside the link's kills, so that a restore
// can say what to ask of the area manager to take it back.
void noteSentRequest(RunState& run, const LinkEntry& link,
                     const Category& category) {
  const bool unlink = link.*category.unlink;
  const RobotEntry& robot = run.settings.*category.robot;
  const std::string& command =
      unlink ? robot.unlinkCommand : robot.pauseCommand;
  run.attic.noteRequest(link, {unlink, category.word, robot.name, command});
  if (run.preview) {
    // What the packet would ask, not only that there would be one.
    run.log.line(2, {"would send ", command, " to ", robot.name, " for ",
                     link.addressText});
  }
}

// Writes the request `m`; true when its packet was written.
bool publishFixRequest(RunState& run, const LinkEntry& link,
                       const Category& category, const NetmailMessage& m) {
  // The link is listed as paused before its request can reach the robot:
  // a list that names a link whose request never left heals itself when
  // the pause runs out, a request that nobody listed never would.
  PauseMark& mark = run.pauses.of(run.settings, link, category.pause);
  const PauseMark was = mark;
  // Quietly: a list that cannot be written is said once, by the write at
  // the end of the run.
  const auto record = [&] {
    mark = {true, run.today};
    writePauseList(run, category, true);
  };
  if (writeNetmailPacket(run.outbox, m, record)) {
    noteSentRequest(run, link, category);
    return true;
  }
  if (mark.paused != was.paused || mark.day != was.day) {
    mark = was;
    writePauseList(run, category, true);
  }
  return false;
}

enum class Ask { kNo, kAlreadyPaused, kYes };

// Whether the link is to be asked in `category`: its password allows it,
// its trigger is set, and it was not asked within the category's keep
// period.
Ask askFor(RunState& run, const LinkEntry& link, const Category& category,
           bool trigger) {
  if (link.*category.password == "-" || !trigger) {
    return Ask::kNo;
  }
  const PauseMark& mark = run.pauses.of(run.settings, link, category.pause);
  const auto day = static_cast<std::uint32_t>(mark.day);
  const auto keep = static_cast<std::uint32_t>(link.*category.keep);
  if (mark.paused &&
      (day == 0 || day + keep >= static_cast<std::uint32_t>(run.today))) {
    return Ask::kAlreadyPaused;
  }
  return Ask::kYes;
}

// The words the log names a held message by: those of its "Generating"
// line.
std::string requestShown(const RunState& run, const LinkEntry& link,
                         const Category& category) {
  return std::string(link.*category.unlink ? "unlink" : "pause") +
         " message to " + (run.settings.*category.robot).name + " from " +
         link.addressText;
}

std::string noticeShown(bool unlink, const std::string& whom) {
  return std::string("notify message about ") +
         (unlink ? "unlinking" : "pausing") + " to SysOp of " + whom;
}

// A request that left, in its link's figures.
void countRequest(LinkTally& tally, bool unlink) {
  ++tally.requests;
  (unlink ? tally.unlinked : tally.paused) = true;
}

void hold(RunState& run, HeldRequest request) {
  HeldRequests& held = run.held;
  if (held.requests.empty() || held.requests.back().link != request.link) {
    ++held.links;
  }
  held.requests.push_back(std::move(request));
}

// A run with MAXPAUSE makes the request and its notices, announced as
// always, and holds them until it knows for how many links it asks. A
// nokill run, which makes none, notes what it would make.
void holdRequest(RunState& run, const LinkEntry& link,
                 const Category& category) {
  const bool unlink = link.*category.unlink;
  const bool nokill = run.settings.yes(Keyword::kNoKillMode);
  HeldRequest request{&link, category.pause, {}};
  const auto add = [&](std::string shown, auto make) {
    request.messages.push_back(
        {std::move(shown),
         nokill ? std::nullopt : std::optional<NetmailMessage>(make())});
  };
  add(requestShown(run, link, category),
      [&] { return fixRequest(run, link, category); });
  if (link.notifyLink) {
    add(noticeShown(unlink, link.addressText),
        [&] { return linkNotice(run, link, category.word, unlink); });
  }
  if (run.settings.yes(Keyword::kNotifySysop)) {
    add(noticeShown(unlink, run.settings.text(Keyword::kAddress)),
        [&] { return sysopNotice(run, link, category.word, unlink); });
  }
  hold(run, std::move(request));
}

void decideCategory(RunState& run, const LinkEntry& link,
                    const Category& category, bool trigger) {
  const Ask ask = askFor(run, link, category, trigger);
  if (ask == Ask::kAlreadyPaused) {
    run.log.line(1, category.alreadyPaused);
  }
  if (ask != Ask::kYes) {
    return;
  }
  if (run.settings.maxPause) {
    holdRequest(run, link, category);
    return;
  }
  const bool unlink = link.*category.unlink;
  // What is sent is counted by the outbox, for the flag file.
  const bool sent =
      publishFixRequest(run, link, category, fixRequest(run, link, category));
  if (sent) {
    countRequest(run.tally.current(), unlink);
  }
  if (link.notifyLink) {
    sendLinkNotice(run, link, category.word, unlink);
  }
  if (run.settings.yes(Keyword::kNotifySysop)) {
    sendSysopNotice(run, link, category.word, unlink);
  }
  // REPORT lists what was asked of the robots: a request that never left
  // is no line there, as it is none in the pause list.
  if (run.report.isOpen() && sent) {
    writeReportLine(run.report, link, category.word, unlink);
  }
}

// Sends a held request and its notices, in the order a run without
// MAXPAUSE sends them.
void sendHeld(RunState& run, const HeldRequest& request) {
  const Category& category =
      request.category == PauseCategory::kEchoes ? kEchoes : kFileEchoes;
  const LinkEntry& link = *request.link;
  const bool sent =
      publishFixRequest(run, link, category, *request.messages.front().message);
  if (sent) {
    countRequest(run.tally.of(link.addressText), link.*category.unlink);
  }
  for (std::size_t i = 1; i < request.messages.size(); ++i) {
    writeNetmailPacket(run.outbox, *request.messages[i].message);
  }
  if (run.report.isOpen() && sent) {
    writeReportLine(run.report, link, category.word, link.*category.unlink);
  }
}

// More links to ask than MAXPAUSE allows: a night that finds that many is
// more likely a broken clock or a restored outbound than that many links
// gone silent. Each message is said, none is sent, the pause lists stay.
void holdBack(RunState& run) {
  HeldRequests& held = run.held;
  const bool nokill = run.settings.yes(Keyword::kNoKillMode);
  const std::string limit = std::to_string(*run.settings.maxPause);
  held.heldBack = true;
  run.log.line(
      0, {std::to_string(held.links),
          " links to pause or unlink, more than MAXPAUSE ", limit,
          nokill ? ": a kill run would send no request" : ": no request sent"});
  const std::string why = " (more than MAXPAUSE " + limit + " links): ";
  for (const HeldRequest& request : held.requests) {
    for (const HeldMessage& message : request.messages) {
      run.log.line(
          1, {nokill ? "Would be held back" : "Held back", why, message.shown});
    }
  }
}

// Rewrites one pause list through a complete copy renamed over it, unless
// it already says the same; a list without lines goes. A `quiet` write logs
// nothing.
void writePauseList(RunState& run, const Category& category, bool quiet) {
  const std::string& path = run.settings.text(category.list);
  if (path.empty()) {
    return;
  }
  const std::string copyPath = copyPathOf(path, 1);
  RebuiltFile out(run.host, copyPath, path);
  bool any = false;
  for (const LinkEntry& link : run.settings.links) {
    PauseMark& mark = run.pauses.of(run.settings, link, category.pause);
    if (!mark.paused) {
      continue;
    }
    if (mark.day == 0) {
      mark.day = run.today;
    }
    out.write(link.addressText + " " + std::to_string(mark.day) + "\n");
    any = true;
  }
  if (!any) {
    if (run.host.mightExist(path)) {
      std::ignore = run.host.deleteFile(path);
    }
    return;
  }
  Log silent(run.host);  // attached to nothing
  Log& log = quiet ? silent : run.log;
  if (out.commit(log) == RebuiltFile::Result::kNoCopy) {
    // The sysop knows the list by its own name, not by its copy's.
    log.failure(1, {"Can't open ", path}, creationFailure(out.copyFailure()));
  }
}

}  // namespace

std::optional<ControlError> readPauseLists(Host& host,
                                           const BuildProfile& profile,
                                           const Settings& settings,
                                           PauseState& pauses) {
  for (const Category* category : {&kEchoes, &kFileEchoes}) {
    const std::string& path = settings.text(category->list);
    if (path.empty()) {
      continue;
    }
    // The list lives where the mailer's user may write: never followed.
    std::FILE* in = host.openFile(path, "rb").file;
    if (in == nullptr) {
      continue;  // no list yet: nobody is paused
    }
    if (auto error = readPauseList(host, profile, in, path, *category, settings,
                                   pauses)) {
      return error;
    }
  }
  return std::nullopt;
}

void decidePauseOrUnlink(RunState& run, const LinkEntry& link, bool oldEcho,
                         bool oldTic) {
  const bool echoes = oldEcho || (link.killAll && oldTic);
  const bool fileEchoes = oldTic || (link.killAll && oldEcho);
  if (!run.settings.yes(Keyword::kNoKillMode)) {
    decideCategory(run, link, kEchoes, echoes);
    decideCategory(run, link, kFileEchoes, fileEchoes);
    return;
  }
  // A nokill run asks nobody and says nothing of it, but with MAXPAUSE it
  // counts whom a kill run would ask, so that it is a true look first.
  if (run.settings.maxPause) {
    for (const auto& [category, trigger] :
         {std::pair<const Category*, bool>{&kEchoes, echoes},
          {&kFileEchoes, fileEchoes}}) {
      if (askFor(run, link, *category, trigger) == Ask::kYes) {
        holdRequest(run, link, *category);
      }
    }
  }
}

void sendHeldRequests(RunState& run) {
  HeldRequests& held = run.held;
  if (!run.settings.maxPause || held.requests.empty()) {
    return;
  }
  if (held.links > static_cast<std::size_t>(*run.settings.maxPause)) {
    holdBack(run);
  } else if (!run.settings.yes(Keyword::kNoKillMode)) {
    for (const HeldRequest& request : held.requests) {
      sendHeld(run, request);
    }
  }
  held.requests.clear();
}

std::string heldBackSummary(const RunState& run) {
  if (!run.held.heldBack) {
    return {};
  }
  const std::string requests = "pause or unlink requests for " +
                               std::to_string(run.held.links) + " links";
  const std::string by =
      " by MAXPAUSE " + std::to_string(*run.settings.maxPause);
  if (run.settings.yes(Keyword::kNoKillMode)) {
    return "a kill run would hold back " + requests + by +
           " (to send them, raise MAXPAUSE for one run)";
  }
  return requests + " held back" + by +
         " (to send them, raise MAXPAUSE for one run, or look first with -n)";
}

void writePauseLists(RunState& run) {
  writePauseList(run, kEchoes);
  writePauseList(run, kFileEchoes);
}

void createFlagFile(RunState& run) {
  if (!run.settings.flagSet) {
    return;
  }
  if (!run.outbox.published) {
    // Made for a packet that then could not be published.
    if (run.outbox.flagMadeEarly) {
      std::ignore = run.host.deleteFile(run.settings.text(Keyword::kFlag));
    }
    return;
  }
  const std::string& path = run.settings.text(Keyword::kFlag);
  run.log.line(0, {"Creating flag ", path});
  // An existing flag file is left as it is; one that cannot be made is said.
  if (const HostStatus made = run.host.createExclusive(path); !made.ok()) {
    const std::string why = made.reason();
    if (run.host.pathKind(path) == PathKind::kNone) {
      run.log.failure(1, {"Can't create ", path}, why);
    }
  }
}

}  // namespace ostrel
