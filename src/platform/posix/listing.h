#pragma once

// A directory's names as the POSIX host last read them, kept compact and in
// step with the host's own changes, so that a look-up that misses costs a
// search in memory, not a directory read. Names are found without regard
// to case.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/wildcard.h"

namespace ostrel {

// Splits "dir/name" at the last "/"; a bare name lives in ".".
std::pair<std::string_view, std::string_view> splitPath(std::string_view path);
std::string joinPath(std::string_view dir, std::string_view name);

// A directory as last read, kept compact: its names in one block of text
// (a name costs its bytes, its length and a 4-byte place in the sorted order,
// no string and no node), with our own changes since beside it, so a
// change never moves the block. A hub's outbound holds a name for every
// bundle.
class Listing {
 public:
  struct timespec mtime {};
  ino_t inode = 0;
  std::chrono::steady_clock::time_point
      checked;  // when mtime was last found current

  // False when the names cannot all be held (over 4 GiB of them, or one
  // longer than a name can be).
  bool read(DIR* dir);
  // The first name, in sorted order, that differs from `name` at most in
  // case.
  std::optional<std::string> nameLike(std::string_view name) const;
  // Our own changes since the directory was read.
  void insert(const std::string& name);
  void erase(const std::string& name);

  // The names `wanted` keeps, in sorted order, for a search: only they are
  // copied and sorted, however big the directory.
  template <typename Wanted>
  std::vector<std::string> sortedNames(const Wanted& wanted) const {
    std::vector<std::string> names;
    for (const std::uint32_t place : base_) {
      const std::string_view name = at(place);
      if (wanted(name) && removed_.count(name) == 0) {
        names.emplace_back(name);
      }
    }
    for (const std::string& mine : added_) {
      if (wanted(mine)) {
        names.push_back(mine);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static constexpr std::size_t kMostBytes = UINT32_MAX;
  static constexpr std::size_t kLongestName = 255;  // NAME_MAX

  std::string_view at(std::uint32_t place) const {
    return std::string_view(names_.data() + place + 1,
                            static_cast<unsigned char>(names_[place]));
  }
  bool inBase(std::string_view name) const;

  std::string names_;                // as read, each ended by a NUL
  std::vector<std::uint32_t> base_;  // places in names_, in foldedLess order
  // Looked up by string_view too, without a string made for it.
  std::set<std::string, std::less<>> added_;    // made by us since
  std::set<std::string, std::less<>> removed_;  // of base_, removed by us since
};

// The listings the host holds, and every rule for when they are believed
// and when dropped; nothing else touches them.
//
// A listing checked against its directory less than `trust` ago answers
// without asking again (kTrusted); our own changes always check it first
// (kChecked), and are then written into it rather than dropping it, so
// that our own flags and rewrites do not make the next look-up read a big
// outbound again.
class ListingCache {
 public:
  using Clock = std::chrono::steady_clock;
  enum Trust { kTrusted, kChecked };
  // What a change left under its name, when the change itself says so.
  enum class Outcome { kThere, kGone, kUnknown };
  struct Change {
    std::string dir;  // the directory's key
    int fd = -1;      // and its handle
    std::string name;
    bool current = false;
  };

  explicit ListingCache(Clock::duration trust) : trust_(trust) {}

  // Each host call starts here: a directory checked by the call before is
  // not believed unchecked by this one.
  void newCall() { justChecked_.clear(); }

  // The listing of the directory `dir` (its key; open as `fd`), read again
  // when the directory has changed since; nullptr when it cannot be read.
  const Listing* listingOf(const std::string& dir, int fd, Trust trust);
  // Whether `name` may be in `dir`, as a listing trusted now says; nothing
  // when no such listing is held.
  std::optional<bool> mayHold(const std::string& dir,
                              std::string_view name) const;

  // Directories found missing in every case a moment ago: many entries
  // may name the same one.
  bool knownAbsent(const std::string& dir) const;
  void noteAbsent(const std::string& dir);

  // A change we make to `name` in the directory `dir` (its key; open as
  // `fd`): begun before, ended after, with what the change left under the
  // name.
  Change beginChange(const std::string& dir, int fd, const std::string& name);
  // True when it asked the directory after the change; `dirAfter`, when
  // given, then holds what it found.
  bool endChange(const Change& change, Outcome outcome,
                 struct stat* dirAfter = nullptr);

  // We made a directory: no directory is known missing any more.
  void directoryMade() { absentDirs_.clear(); }
  // We gave a file or directory the name `path`: it, and what lies below
  // it, is no longer known missing. (A file's rename or packet leaves the
  // directories known missing as they were.)
  void nameMade(std::string_view path);
  // We removed the directory `dir`.
  void removed(const std::string& dir) { listings_.erase(dir); }
  // The working directory changed: relative names now point elsewhere.
  void clear() {
    listings_.clear();
    absentDirs_.clear();
    justChecked_.clear();
  }

 private:
  const Clock::duration trust_;
  std::unordered_map<std::string, Listing> listings_;
  static constexpr std::size_t kMaxAbsentDirs = 4096;
  std::unordered_map<std::string, Clock::time_point> absentDirs_;
  // The directory whose listing was just found current by asking the
  // directory, so that a change made right after need not ask again.
  std::string justChecked_;
};

}  // namespace ostrel
