#pragma once

// A directory's names as the POSIX host last read them, kept compact and in
// step with the host's own changes, so that a look-up that misses costs a
// search in memory, not a directory read. Names are found without regard
// to case.

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// The name at `place` of a block of names as a listing reads them: each
// after a byte that gives its length.
inline std::string_view nameAt(const std::string& block, std::uint32_t place) {
  return std::string_view(block.data() + place + 1,
                          static_cast<unsigned char>(block[place]));
}

// The names a search returns, one at a time and in byte order, without a
// string for each: places in a listing's block of names, which it shares,
// so that the search stays whole when the listing is read again or dropped
// meanwhile, and the few names we made since the block was read.
class NameSequence {
 public:
  // The next name, valid until the sequence goes; nothing after the last.
  std::optional<std::string_view> next();

 private:
  friend class Listing;
  std::shared_ptr<const std::string> block_;
  std::vector<std::uint32_t> places_;  // in byte order of their names
  std::vector<std::string> added_;     // in byte order
  std::size_t nextPlace_ = 0;
  std::size_t nextAdded_ = 0;
};

// A directory as last read, kept compact: its names in one block of text
// (a name costs its bytes, its length and a 4-byte place in the sorted order,
// no string and no node), with our own changes since beside it, so a
// change never moves the block. A hub's outbound holds a name for every
// bundle, a file box may hold a million names; a run that kills them all
// marks each with a bit.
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

  // The names `wanted` keeps, in byte order, for a search: a place each,
  // however big the directory; only our own names since are copied.
  template <typename Wanted>
  NameSequence sortedNames(const Wanted& wanted) const {
    std::vector<std::uint32_t> places;
    for (std::size_t i = 0; i < base_.size(); ++i) {
      if (!removedAt(i) && wanted(at(base_[i]))) {
        places.push_back(base_[i]);
      }
    }
    std::vector<std::string> mine;
    for (const std::string& name : added_) {
      if (wanted(name)) {
        mine.push_back(name);
      }
    }
    return sequenceOf(std::move(places), std::move(mine));
  }

 private:
  static constexpr std::size_t kMostBytes = UINT32_MAX;
  static constexpr std::size_t kLongestName = 255;  // NAME_MAX

  std::string_view at(std::uint32_t place) const {
    return nameAt(*names_, place);
  }
  bool removedAt(std::size_t i) const {
    return !removed_.empty() && removed_[i];
  }
  // Where `name` stands in base_, when it is there.
  std::optional<std::size_t> baseIndex(std::string_view name) const;
  NameSequence sequenceOf(std::vector<std::uint32_t> places,
                          std::vector<std::string> mine) const;

  // As read, each after its length; shared with the searches that go on
  // through it.
  std::shared_ptr<const std::string> names_;
  std::vector<std::uint32_t> base_;  // places in names_, in foldedLess order
  // Of base_, by index: removed by us since. Empty until the first removal.
  std::vector<bool> removed_;
  // Looked up by string_view too, without a string made for it.
  std::set<std::string, std::less<>> added_;  // made by us since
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
