/*
 * Reads a directory into one block of length-prefixed names, finds names in it whatever their
 * case, and keeps that copy in step with the host's own changes. A Listing sorts places in the
 * block by folded name and holds additions and removals beside it; a search walks a NameSequence
 * that shares the block and so outlives the listing. ListingCache keeps listings by directory key
 * and compares inode and modification time to decide on a reread. A change runs in a fixed order:
 * beginChange(), the change itself, then endChange(), which updates the listing or drops it.
 */
#include "platform/posix/listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/ascii.h"

namespace ostrel {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Orders names by their folded form, then as they are, so that the names
// that differ only in case stand together, in sorted order.
bool foldedLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) {
      continue;  // most names share their case: fold only where they differ
    }
    const char x = foldCase(a[i]);
    const char y = foldCase(b[i]);
    if (x != y) {
      // Compared as unsigned, so bytes above 127 sort after ASCII whether or not plain char is
      // signed.
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
  }
  // With equal sizes the names are the same once folded, and raw bytes decide: "0000ABCD.flo"
  // comes before "0000abcd.FLO".
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool sameFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return foldCase(x) == foldCase(y); });
}

}  // namespace

std::optional<std::string_view> NameSequence::next() {
  const bool fromBlock = nextPlace_ < places_.size();
  const bool fromAdded = nextAdded_ < added_.size();
  // Merges two sorted runs by their smaller head: b.zip and d.mo0 from the block with bb.zip added
  // give b.zip, bb.zip, d.mo0. No name is in both, since insert() revives a removed block name
  // instead of adding it.
  if (fromBlock && (!fromAdded || nameAt(*block_, places_[nextPlace_]) <
                                      added_[nextAdded_])) {
    return nameAt(*block_, places_[nextPlace_++]);
  }
  if (fromAdded) {
    return std::string_view(added_[nextAdded_++]);
  }
  return std::nullopt;
}

bool Listing::read(DIR* dir) {
  // Measured first, so that the names are held once at their size: a
  // block of a million names that grew as it was read would be copied,
  // and held twice meanwhile.
  std::size_t bytes = 0;
  std::size_t count = 0;
  while (const dirent* e = readdir(dir)) {
    bytes += 1 + std::strlen(e->d_name);
    ++count;
  }
  // Places are 32-bit offsets into the block, so its size has to stay below what they can hold.
  if (bytes >= kMostBytes) {
    return false;
  }
  rewinddir(dir);
  std::string names;
  names.reserve(bytes);
  std::vector<std::uint32_t> base;
  base.reserve(count);
  // Names made since they were counted only make the block grow.
  while (const dirent* e = readdir(dir)) {
    const std::string_view name(e->d_name);
    // Checked again because the directory may have grown since the first pass; a longer name would
    // not fit its one length byte.
    if (name.size() > kLongestName ||
        names.size() + name.size() >= kMostBytes) {
      return false;
    }
    base.push_back(static_cast<std::uint32_t>(names.size()));
    names.push_back(static_cast<char>(name.size()));
    names.append(name);
  }
  // A new block replaces the old one rather than overwriting it, as running searches may still
  // hold the old one. It must be set before the sort below, which reads names through at().
  names_ = std::make_shared<const std::string>(std::move(names));
  base_ = std::move(base);
  removed_.clear();
  added_.clear();
  std::sort(base_.begin(), base_.end(),
            [this](std::uint32_t a, std::uint32_t b) {
              return foldedLess(at(a), at(b));
            });
  return true;
}

std::optional<std::string> Listing::nameLike(std::string_view name) const {
  std::optional<std::string_view> best;
  // Names that match once folded don't count as less, so the search stops at the first of them.
  // Looking for "0000Abcd.Flo", plain foldedLess would step past "0000ABCD.flo", since "B" sorts
  // before "b".
  auto it = std::lower_bound(base_.begin(), base_.end(), name,
                             [this](std::uint32_t a, std::string_view b) {
                               const std::string_view x = at(a);
                               return foldedLess(x, b) && !sameFolded(x, b);
                             });
  for (; it != base_.end() && sameFolded(at(*it), name); ++it) {
    const std::string_view candidate = at(*it);
    if (!removedAt(static_cast<std::size_t>(it - base_.begin())) &&
        (!best || candidate < *best)) {
      best = candidate;
    }
  }
  // This set is in byte order, not folded order, so matches can stand apart and all of it is
  // scanned.
  for (const std::string& mine : added_) {
    if (sameFolded(mine, name) && (!best || mine < *best)) {
      best = mine;
    }
  }
  return best ? std::optional<std::string>(*best) : std::nullopt;
}

void Listing::insert(const std::string& name) {
  // The match is exact, case included. A name already in the block only loses its removed mark,
  // which keeps it out of added_ and prevents it from being listed twice.
  if (const std::optional<std::size_t> i = baseIndex(name)) {
    if (removedAt(*i)) {
      removed_[*i] = false;
    }
    return;
  }
  added_.insert(name);
}

void Listing::erase(const std::string& name) {
  if (added_.erase(name) != 0) {
    return;
  }
  if (const std::optional<std::size_t> i = baseIndex(name)) {
    if (removed_.empty()) {
      removed_.resize(base_.size());
    }
    removed_[*i] = true;
  }
}

std::optional<std::size_t> Listing::baseIndex(std::string_view name) const {
  auto it = std::lower_bound(base_.begin(), base_.end(), name,
                             [this](std::uint32_t a, std::string_view b) {
                               return foldedLess(at(a), b);
                             });
  // foldedLess tells apart names that differ only in case, so the exact name, if present, is where
  // lower_bound lands.
  if (it == base_.end() || at(*it) != name) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(it - base_.begin());
}

NameSequence Listing::sequenceOf(std::vector<std::uint32_t> places,
                                 std::vector<std::string> mine) const {
  // Byte order, as a search has always returned them; our own names come
  // sorted from their set.
  std::sort(places.begin(), places.end(),
            [this](std::uint32_t a, std::uint32_t b) { return at(a) < at(b); });
  NameSequence sequence;
  sequence.block_ = names_;
  sequence.places_ = std::move(places);
  sequence.added_ = std::move(mine);
  return sequence;
}

std::pair<std::string_view, std::string_view> splitPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {".", path};
  }
  // "/etc" gives "/" and "etc"; "out/a.flo" gives "out" and "a.flo".
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir == ".") {
    return std::string(name);
  }
  std::string path(dir);
  // `dir` must not be empty, as back() needs a last character. The root already ends in a slash
  // and gets no second one.
  if (path.back() != '/') {
    path += '/';
  }
  return path.append(name);
}

const Listing* ListingCache::listingOf(const std::string& dir, int fd,
                                       Trust trust) {
  auto cached = listings_.find(dir);
  const Clock::time_point now = Clock::now();
  // This path leaves justChecked_ alone: a listing believed on age alone must still be compared
  // with the directory before a change.
  if (trust == kTrusted && cached != listings_.end() &&
      now - cached->second.checked < trust_) {
    return &cached->second;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (cached != listings_.end()) {
      listings_.erase(cached);
    }
    return nullptr;
  }
  // The inode catches another directory that now stands under the same key, even if its time
  // happens to match.
  if (cached != listings_.end() && cached->second.inode == st.st_ino &&
      sameTime(cached->second.mtime, st.st_mtim)) {
    cached->second.checked = now;
    justChecked_ = dir;
    return &cached->second;
  }
  if (cached != listings_.end()) {
    listings_.erase(cached);  // never two of a big directory at once
  }
  // Read through the handle: the directory checked is the one listed.
  const int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = readable >= 0 ? fdopendir(readable) : nullptr;
  if (d == nullptr) {
    // Once fdopendir succeeds, closedir also closes this descriptor; only when it fails must it be
    // closed here. The caller's `fd` stays open either way.
    if (readable >= 0) {
      close(readable);
    }
    return nullptr;
  }
  Listing listing;
  // The time was taken before the names are read, so a change during the reading shows as a newer
  // time at the next check.
  listing.mtime = st.st_mtim;
  listing.inode = st.st_ino;
  listing.checked = now;
  const bool read = listing.read(d);
  closedir(d);
  if (!read) {
    return nullptr;
  }
  justChecked_ = dir;
  // The pointer holds until this listing is erased; adding other directories to the map doesn't
  // move it.
  return &(listings_[dir] = std::move(listing));
}

std::optional<bool> ListingCache::mayHold(const std::string& dir,
                                          std::string_view name) const {
  const auto cached = listings_.find(dir);
  // No answer means "not known", which callers must keep apart from false, "no such name in any
  // case".
  if (cached == listings_.end() ||
      Clock::now() - cached->second.checked >= trust_) {
    return std::nullopt;
  }
  return cached->second.nameLike(name).has_value();
}

bool ListingCache::knownAbsent(const std::string& dir) const {
  const auto absent = absentDirs_.find(dir);
  return absent != absentDirs_.end() && Clock::now() - absent->second < trust_;
}

void ListingCache::noteAbsent(const std::string& dir) {
  // Bounds the map at 4096 entries by emptying it; forgetting one only makes knownAbsent() answer
  // false.
  if (absentDirs_.size() >= kMaxAbsentDirs) {
    absentDirs_.clear();
  }
  absentDirs_[dir] = Clock::now();
}

void ListingCache::nameMade(std::string_view path) {
  for (auto at = absentDirs_.begin(); at != absentDirs_.end();) {
    const std::string_view dir = at->first;
    // For "out/moved" this drops "out/moved" and "OUT/Moved/x" but keeps "out/moved2", where no
    // slash follows the match.
    const bool under = dir.size() >= path.size() &&
                       sameFolded(dir.substr(0, path.size()), path) &&
                       (dir.size() == path.size() || dir[path.size()] == '/');
    at = under ? absentDirs_.erase(at) : std::next(at);
  }
}

// The listing is checked against the directory just before the change, so
// that taking the directory's new time afterwards adopts our change and
// nobody else's; a listing already out of date is dropped instead.
ListingCache::Change ListingCache::beginChange(const std::string& dir, int fd,
                                               const std::string& name) {
  Change change{dir, fd, name, false};
  const auto cached = listings_.find(change.dir);
  if (cached == listings_.end()) {
    return change;
  }
  if (change.dir == justChecked_) {
    change.current = true;  // checked by the call just before
    return change;
  }
  struct stat st {};
  change.current = fstat(fd, &st) == 0 && cached->second.inode == st.st_ino &&
                   sameTime(cached->second.mtime, st.st_mtim);
  if (change.current) {
    justChecked_ = change.dir;
  }
  return change;
}

bool ListingCache::endChange(const Change& change, Outcome outcome,
                             struct stat* dirAfter) {
  // The change may have moved the directory's time, so the earlier check no longer vouches for the
  // listing.
  justChecked_.clear();
  const auto cached = listings_.find(change.dir);
  if (cached == listings_.end()) {
    return false;
  }
  struct stat st {};
  // The directory's time is taken before the entry is looked at below, so a later change by
  // another program still shows as a difference.
  if (!change.current || fstat(change.fd, &st) != 0) {
    listings_.erase(cached);
    return false;
  }
  // Links aren't followed, so a link whose target is missing still counts as a name that is there.
  if (outcome == Outcome::kUnknown) {
    struct stat entry {};
    outcome = fstatat(change.fd, change.name.c_str(), &entry,
                      AT_SYMLINK_NOFOLLOW) == 0
                  ? Outcome::kThere
                  : Outcome::kGone;
  }
  if (outcome == Outcome::kThere) {
    cached->second.insert(change.name);
  } else {
    cached->second.erase(change.name);
  }
  // Taking over the new time lets the next check find the listing current instead of rereading the
  // directory for our own change.
  cached->second.mtime = st.st_mtim;
  cached->second.checked = Clock::now();
  if (dirAfter != nullptr) {
    *dirAfter = st;
  }
  return true;
}

}  // namespace ostrel
