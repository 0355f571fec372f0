#pragma once

// The work done for one link: claim its outbound with the call and busy
// flags, age its netmail, list its file boxes, find what is old (the
// detection pass), clean when something is to be done, hand the link to the
// pause decision, and free the outbound again.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/settings.h"
#include "platform/host.h"
#include "run/run_state.h"

namespace ostrel {

// What the detection pass found for one link.
struct LinkScanResult {
  bool oldEchoFound = false;
  bool oldTicFound = false;
  bool oldNetmailFound = false;
  bool missingSeen = false;
  bool sentSeen = false;
};

// Every path of one link's outbound and boxes.
struct LinkPaths {
  std::string flowTemplate;
  std::string linkDir;
  std::array<std::string, 9> boxes;  // box 1..9; empty without BOXES
  std::array<bool, 9> boxListed{};   // a box list was written
  // The link's directories this run made (for its boxes): the only ones a
  // nokill run removes again.
  std::vector<std::string> madeDirectories;
};

// What the detection pass found on disk for each entry, so that the
// cleaning does not look every entry up a second time. Kept for one link;
// an entry whose file the cleaning deletes is forgotten.
class EntryCache {
 public:
  // Looks `path` up (search kind 0) through the cache.
  bool lookUp(Host& host, const std::string& path, DirEntry& entry);
  void forget(const std::string& path) {
    if (known_.erase(path) != 0) {
      pathBytes_ -= path.size();
    }
  }
  // Records what a look-up outside the cache found.
  void remember(const std::string& path, const DirEntry* entry);

  // The text of the flow file `path` as the detection pass read it, so the
  // cleaning reads and compares it without opening it again; nullptr when
  // it was too big to hold.
  const std::string* text(const std::string& path) const;
  // Reads the flow file `path` into memory when it fits.
  const std::string* keepText(Host& host, const std::string& path);
  // Holds `text` as the flow file's, whatever its size: a nokill run's
  // sorted view of a flow file it leaves as it is.
  const std::string* holdText(const std::string& path, std::string text);

 private:
  // Enough for any real link; beyond it entries are looked up again. The
  // paths count too: a hundred thousand of them may each be a few KiB.
  static constexpr std::size_t kMaxEntries = 100000;
  static constexpr std::size_t kMaxPathBytes = 8u << 20;
  // What one link's flow-file texts may hold in all, and one of them.
  static constexpr std::size_t kMaxTextBytes = 4u << 20;
  static constexpr std::size_t kMaxFileBytes = 1u << 20;
  bool hasRoomFor(const std::string& path) const {
    return known_.size() < kMaxEntries &&
           pathBytes_ + path.size() <= kMaxPathBytes;
  }

  // What a look-up found, in a few words: the name on disk is mostly the
  // end of the path as it was asked, and then only its length is kept.
  struct Known {
    bool found = false;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint32_t size = 0;
    std::uint32_t nameLength = 0;  // of the path's end that is the name
    std::string otherName;  // the name, where the path does not end with it
  };
  static Known knownOf(const std::string& path, const DirEntry* entry);
  static bool fill(const std::string& path, const Known& known,
                   DirEntry& entry);

  std::unordered_map<std::string, Known> known_;
  std::size_t pathBytes_ = 0;  // of the paths known_ holds
  std::unordered_map<std::string, std::string> texts_;
  std::size_t textBytes_ = 0;
};

// Looks `path` up as a file (search kind 0). True when it exists; `entry`
// then holds its name on disk, size and time stamp.
bool lookUpFile(Host& host, const std::string& path, DirEntry& entry);
// The same for a name the program builds itself (a flow file, a netmail
// file): not asked of the system when the host can rule it out at once.
bool lookUpOwnFile(Host& host, const std::string& path, DirEntry& entry);

// "Found <word> (<age> days) <entry> (<size>)" at level 1.
void reportFound(Log& log, std::string_view word, std::int32_t age,
                 std::uint32_t size, std::string_view entry);

// The link's flow-file names and its own directory.
LinkPaths linkPathsOf(const RunState& run, const LinkEntry& link);
// Claims the link with the call flag, then the busy flag; the mailer's own
// flags make us leave the link alone, and the log says whose they are.
// True when the busy flag is ours.
bool claimLink(RunState& run, const LinkEntry& link, const LinkPaths& paths);
// Removes the busy flag, and the link's point and zone directories when
// they are empty.
void unclaimLink(RunState& run, const LinkEntry& link, const LinkPaths& paths);

void scanLink(RunState& run, const LinkEntry& link);

}  // namespace ostrel
