// POSIX host services. With its listing cache (listing.h), the only
// core-facing code that includes OS headers.
//
// Names are looked up as on the systems these outbounds come from: an exact
// name first, then the first name in its directory that differs only in
// case. Directory listings (kept by ListingCache) are read once and kept
// while the directory's modification time says they are valid, so a
// look-up of a missing entry costs a search in memory, not a directory
// read. A listing checked against its directory less than a second ago
// answers without checking again: a name another program makes in another
// case meanwhile is seen a moment later. An exact name is always asked of
// the system, and our own changes always check the listing first.

#include "platform/posix/host_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/dates.h"
#include "platform/posix/handles.h"
#include "platform/posix/listing.h"
#include "platform/posix/rights.h"
#include "platform/wildcard.h"

namespace ostrel {

// A search goes through the names of its listing as they are asked for,
// each described (a stat) only then: a box of a million files costs a place
// each, not an entry.
// The search holds its own handle of the directory it lists, so that every
// name is described in the directory that was listed.
struct SearchState {
  SearchState() = default;
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;
  ~SearchState() {
    if (dir >= 0) {
      close(dir);
    }
  }
  int dir = -1;     // the directory's handle, the search's own
  std::string key;  // its path as found on disk
  int kind = kSearchFiles;
  NameSequence names;
};

namespace {

using Clock = std::chrono::steady_clock;

LocalTime toLocal(std::time_t seconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.weekday = tm.tm_wday;
  return t;
}

// The first stop request; written by the signal handler only.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void noteStopRequest(int signal) {
  if (stopSignal == 0) {
    stopSignal = signal;
  }
}

class PosixHost final : public Host {
 public:
  explicit PosixHost(Clock::duration trust)
      : listings_(trust),
        handles_([this](const std::string& key, int fd,
                        const std::string& name) {
          const Listing* listing = listings_.listingOf(key, fd, kTrusted);
          return listing != nullptr ? listing->nameLike(name) : std::nullopt;
        }) {}
  ~PosixHost() override { unlockRun(); }

  LockAttempt lockRun(const std::string& path) override {
    unlockRun();
    newCall();
    failure_ = EINVAL;
    const std::optional<Spot> spot = placeFor(path);
    if (!spot) {
      return {LockResult::kCannotTake, failed()};
    }
    // Never through a link, never a FIFO; made for the run's user alone,
    // since whoever can open the file can hold its lock.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const char* name = spot->name.c_str();
    int fd = openat(spot->dir, name, kFlags);
    failure_ = fd >= 0 ? 0 : errno;
    if (fd < 0 && errno == ENOENT) {
      const Change change = beginChange(*spot);
      fd = openat(spot->dir, name, kFlags | O_CREAT | O_EXCL, 0600);
      failure_ = fd >= 0 ? 0 : errno;
      listings_.endChange(change,
                          fd >= 0 ? Outcome::kThere : Outcome::kUnknown);
      if (fd < 0 && failure_ == EEXIST) {
        // Another run started at the same moment made it: it is the lock.
        fd = openat(spot->dir, name, kFlags);
        failure_ = fd >= 0 ? 0 : errno;
      }
    }
    if (fd < 0) {
      return {LockResult::kCannotTake, failed()};
    }
    if (!regularFile(fd)) {
      failure_ = kNotRegular;
      close(fd);
      return {LockResult::kCannotTake, failed()};
    }
    // flock: held by the open file, so it ends with the process.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      close(fd);
      if (why == EWOULDBLOCK) {
        return {LockResult::kHeldByAnother, HostStatus()};
      }
      failure_ = why;
      return {LockResult::kCannotTake, failed()};
    }
    lockFd_ = fd;
    return {LockResult::kHeld, HostStatus()};
  }

  // `paths` made absolute, each followed by its name as the run will find
  // it, in any case.
  std::vector<RunPath> rightsPlaces(const std::vector<RunPath>& paths) {
    const std::optional<std::string> cwd = currentDirectory();
    std::vector<RunPath> places;
    for (const RunPath& runPath : paths) {
      places.push_back(runPath);
      if (cwd && (runPath.path.empty() || runPath.path[0] != '/')) {
        places.back().path = *cwd + "/" + runPath.path;
      }
      if (const std::optional<std::string> real = resolve(places.back().path)) {
        places.push_back(places.back());
        places.back().path = *real;
      }
    }
    return places;
  }

  RunRights judgeRunRights(const std::vector<RunPath>& paths) override {
    newCall();
    return euid_ != 0 ? RunRights{}
                      : judgeRightsOfController(rightsPlaces(paths));
  }

  RunRights takeRunRights(const std::vector<RunPath>& paths) override {
    newCall();
    if (euid_ != 0) {
      RunRights own;
      own.runUser = userText(euid_);
      return own;
    }
    RunRights rights = takeRightsOfController(rightsPlaces(paths));
    euid_ = geteuid();
    egid_ = getegid();
    rights.runUser = userText(euid_);
    // Handles opened with root's rights are not the user's to use.
    handles_.clear();
    listings_.clear();
    if (euid_ == 0) {
      handles_.guard();
    }
    return rights;
  }

  std::vector<HostNote> newNotes() override {
    std::vector<HostNote> notes;
    for (std::string& refused : handles_.takeNewRefusals()) {
      notes.push_back({HostNote::Kind::kRefused, std::move(refused)});
    }
    return notes;
  }

  std::string whyNotEntered(const std::string& path) override {
    newCall();
    if (!usable(path) || openDirectory(std::string(splitPath(path).first))) {
      return {};
    }
    return failure_ == kRefused ? handles_.refusal() : std::string();
  }

  std::string whyNotWritable(const std::string& path) override {
    newCall();
    const std::optional<DirectoryHandles::Dir> dir =
        usable(path) ? handles_.open(path) : std::nullopt;
    if (!dir) {
      return handles_.refusal().empty()
                 ? std::strerror(usable(path) ? errno : ENOENT)
                 : "another user controls " + handles_.refusal();
    }
    return faccessat(dir->fd, ".", W_OK | X_OK, AT_EACCESS) == 0
               ? std::string()
               : std::strerror(errno);
  }

  std::string whyNotWritableFile(const std::string& path) override {
    newCall();
    const std::optional<Spot> spot =
        usable(path) ? existing(path) : std::nullopt;
    if (!spot) {
      return handles_.refusal().empty()
                 ? std::strerror(ENOENT)
                 : "another user controls " + handles_.refusal();
    }
    // As the run opens it: never through a final link.
    struct stat st {};
    if (fstatat(spot->dir, spot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
      return "not a regular file";
    }
    return faccessat(spot->dir, spot->name.c_str(), W_OK, AT_EACCESS) == 0
               ? std::string()
               : std::strerror(errno);
  }

  void unlockRun() override {
    if (lockFd_ >= 0) {
      close(lockFd_);
      lockFd_ = -1;
    }
  }

  void watchSignals() override {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = noteStopRequest;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a console write blocked on a reader that stopped
    // reading gives up, so the run reaches its next safe point.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      sigaction(signal, &action, nullptr);
    }
  }

  int stopRequest() override { return stopSignal; }

  std::int64_t currentSeconds() override {
    return static_cast<std::int64_t>(std::time(nullptr));
  }

  LocalTime localNow() override {
    // Asked for every log line: converted once a second.
    const std::time_t now = std::time(nullptr);
    if (now != lastNow_) {
      lastNow_ = now;
      lastLocal_ = toLocal(now);
    }
    return lastLocal_;
  }

  int currentHundredths() override {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int>(now.tv_nsec / 10000000);
  }

  HostStatus publishFile(const std::string& from,
                         const std::string& to) override {
    return relocate(from, to, Across::kNo);
  }

  HostStatus moveFile(const std::string& from, const std::string& to) override {
    return relocate(from, to, Across::kCopy);
  }

  void writeConsole(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }

  std::string programPath(std::string_view argv0) override {
    if (argv0.find('/') != std::string_view::npos) {
      return std::string(argv0);
    }
    // Started through PATH: the system knows where the program lives.
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
      return std::string(argv0);
    }
    return std::string(path.data(), static_cast<std::size_t>(n));
  }

  void writeErrorConsole(std::string_view text) override {
    std::fflush(stdout);  // after what was said before it
    std::fwrite(text.data(), 1, text.size(), stderr);
  }

  void setCreationTimeMode(bool on) override { creationTime_ = on; }

  int findFirst(const std::string& pattern, DirEntry& entry,
                int kind) override {
    newCall();
    findClose(entry);
    const auto [dir, namePattern] = splitPath(pattern);
    if (!hasWildcards(namePattern)) {
      // One name: described at once, with the one stat where it is exact.
      struct stat st {};
      const std::optional<Spot> spot =
          onExisting(pattern, [&st](const Spot& at) {
            return fstatat(at.dir, at.name.c_str(), &st, 0) == 0;
          });
      return spot && describe(*spot, st, kind, entry) ? 0 : -1;
    }
    auto state = std::make_shared<SearchState>();
    const std::optional<DirectoryHandles::Dir> handle =
        openDirectory(std::string(dir));
    if (const Listing* listing =
            handle ? listings_.listingOf(handle->key, handle->fd, kTrusted)
                   : nullptr) {
      state->dir = fcntl(handle->fd, F_DUPFD_CLOEXEC, 0);
      if (state->dir >= 0) {
        const WildcardPattern wanted(namePattern);
        state->names = listing->sortedNames(
            [&wanted](std::string_view name) { return wanted.matches(name); });
        state->key = handle->key;
        state->kind = kind;
      }
    }
    entry.search = std::move(state);
    if (findNext(entry) != 0) {
      entry.search.reset();
      return -1;
    }
    return 0;
  }

  int findNext(DirEntry& entry) override {
    SearchState* state = entry.search.get();
    if (state == nullptr) {
      return -1;
    }
    // A name that is no longer there, or not of the kind, is passed over.
    while (const std::optional<std::string_view> name = state->names.next()) {
      if (describe(Spot{state->dir, state->key, std::string(*name)},
                   state->kind, entry)) {
        return 0;
      }
    }
    return -1;
  }

  bool mightExist(const std::string& path) override {
    if (!usable(path)) {
      return false;
    }
    const auto [dirPart, name] = splitPath(path);
    if (name.empty()) {
      return true;
    }
    // Not known without asking, unless a listing trusted now says.
    const std::optional<std::string> key = handles_.keyOf(std::string(dirPart));
    return !key || listings_.mayHold(*key, name).value_or(true);
  }

  PathKind pathKind(const std::string& path) override {
    newCall();
    struct stat st {};
    if (!onExisting(path, [&st](const Spot& spot) {
          return fstatat(spot.dir, spot.name.c_str(), &st, 0) == 0;
        })) {
      return PathKind::kNone;
    }
    if (S_ISDIR(st.st_mode)) {
      return PathKind::kDirectory;
    }
    return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
  }

  HostStatus makeDirectory(const std::string& path) override {
    newCall();
    listings_.directoryMade();
    const std::optional<Spot> spot = placeFor(path);
    if (!spot) {
      return failed();
    }
    const Change change = beginChange(*spot);
    const int result = makeOwnedDirectory(*spot) ? 0 : 1;
    failure_ = result == 0 ? 0 : errno;
    listings_.endChange(change,
                        result == 0 ? Outcome::kThere : Outcome::kUnknown);
    if (result == 0) {
      // Through a descriptor: the new name may be swapped for a link.
      const int fd = openat(spot->dir, spot->name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        adoptOwners(fd, *spot, {}, Made::kDirectory);
        close(fd);
      }
    }
    return done(result == 0);
  }

  HostStatus removeDirectory(const std::string& path) override {
    newCall();
    const std::optional<Spot> spot = existing(path);
    if (!spot) {
      return failed();
    }
    const Change change = beginChange(*spot);
    const int result =
        unlinkat(spot->dir, spot->name.c_str(), AT_REMOVEDIR) == 0 ? 0 : 1;
    failure_ = result == 0 ? 0 : errno;
    listings_.endChange(change,
                        result == 0 ? Outcome::kGone : Outcome::kUnknown);
    if (result == 0) {
      // A directory that is not empty stays known.
      const std::string key = joinPath(spot->key, spot->name);
      listings_.removed(key);
      handles_.forget(key);
    }
    return done(result == 0);
  }

  HostStatus createExclusive(const std::string& path) override {
    const int fd = createNew(path, 0666, {});
    if (fd < 0) {
      return failed();
    }
    if (close(fd) != 0) {
      failure_ = errno;
      return failed();
    }
    return HostStatus();
  }

  OpenedFile createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override {
    const int fd = createNew(path, secret ? 0640 : 0666, replaces);
    return fd >= 0 ? streamOf(fd, mode) : OpenedFile{nullptr, failed()};
  }

  bool isSymbolicLink(const std::string& path) override {
    newCall();
    const std::optional<Spot> spot = existing(path);
    struct stat st {};
    return spot &&
           fstatat(spot->dir, spot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           S_ISLNK(st.st_mode);
  }

  std::optional<std::string> currentDirectory() override {
    std::vector<char> buffer(4096);
    for (;;) {
      if (getcwd(buffer.data(), buffer.size()) != nullptr) {
        return std::string(buffer.data());
      }
      if (errno != ERANGE || buffer.size() > (1u << 20)) {
        return std::nullopt;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  HostStatus changeDirectory(const std::string& path) override {
    newCall();
    failure_ = EINVAL;
    const std::optional<DirectoryHandles::Dir> dir =
        usable(path) ? handles_.open(path) : std::nullopt;
    if (usable(path)) {
      failure_ = errno;
    }
    const bool changed = dir && fchdir(dir->fd) == 0;
    if (dir && !changed) {
      failure_ = errno;
    }
    // Relative names held now point elsewhere.
    listings_.clear();
    handles_.clear();
    return done(changed);
  }

  OpenedFile openFile(const std::string& path, const char* mode) override {
    newCall();
    if (mode[0] == 'r') {
      const int fd = openForReading(path);
      return fd >= 0 ? streamOf(fd, mode) : OpenedFile{nullptr, failed()};
    }
    const std::optional<Spot> spot = placeFor(path);
    if (!spot) {
      return {nullptr, failed()};
    }
    const int append = mode[0] == 'a' ? O_APPEND : 0;
    const char* name = spot->name.c_str();
    const Change change = beginChange(*spot);
    int fd = openat(
        spot->dir, name,
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | append, 0666);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) {
      fd = openat(spot->dir, name,
                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | append);
    }
    failure_ = fd >= 0 ? 0 : errno;
    struct stat dirAfter {};
    const bool dirKnown = listings_.endChange(
        change, fd >= 0 ? Outcome::kThere : Outcome::kUnknown, &dirAfter);
    if (fd < 0) {
      return {nullptr, failed()};
    }
    if (made) {
      adoptOwners(fd, *spot, {}, Made::kFile, dirKnown ? &dirAfter : nullptr);
    } else if (!regularFile(fd)) {
      failure_ = kNotRegular;
      close(fd);
      return {nullptr, failed()};
    } else if (append == 0 && ftruncate(fd, 0) != 0) {
      failure_ = errno;
      close(fd);
      return {nullptr, failed()};
    }
    return streamOf(fd, mode);
  }

  OpenedFile openSettingsFile(const std::string& path) override {
    newCall();
    const std::optional<Spot> spot = existing(path);
    if (!spot) {
      return {nullptr, failed()};
    }
    // The sysop's links are followed; a FIFO or device put in its place
    // is refused without waiting on it, as everywhere.
    const int fd = openat(spot->dir, spot->name.c_str(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    failure_ = fd >= 0 ? 0 : errno;
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      failure_ = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
      return {nullptr, failed()};
    }
    return fd >= 0 ? streamOf(fd, "rb") : OpenedFile{nullptr, failed()};
  }

  ReadText readSmallFile(const std::string& path, std::size_t limit) override {
    newCall();
    // No stat for a buffer size, as stdio makes.
    const int fd = openForReading(path);
    if (fd < 0) {
      return {std::nullopt, failed()};
    }
    if (readBuffer_.size() < limit + 1) {
      readBuffer_.resize(limit + 1);
    }
    const std::size_t room = limit + 1;
    std::size_t have = 0;
    bool ok = true;
    for (;;) {
      const ssize_t n = read(fd, readBuffer_.data() + have, room - have);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        ok = false;
        failure_ = errno;
        break;
      }
      have += static_cast<std::size_t>(n);
      if (n == 0 || have == room) {
        break;
      }
    }
    close(fd);
    if (!ok) {
      return {std::nullopt, failed()};
    }
    if (have > limit) {
      return {std::nullopt, HostStatus()};
    }
    return {std::string(readBuffer_.data(), have), HostStatus()};
  }

  ReadText readFileStart(const std::string& path, std::size_t limit) override {
    newCall();
    const int fd = openForReading(path);
    if (fd < 0) {
      return {std::nullopt, failed()};
    }
    if (readBuffer_.size() < limit) {
      readBuffer_.resize(limit);
    }
    ssize_t n;
    do {
      n = read(fd, readBuffer_.data(), limit);  // one read is enough here
    } while (n < 0 && errno == EINTR);
    failure_ = n < 0 ? errno : 0;
    close(fd);
    if (n < 0) {
      return {std::nullopt, failed()};
    }
    return {std::string(readBuffer_.data(), static_cast<std::size_t>(n)),
            HostStatus()};
  }

  HostStatus syncFile(std::FILE* file) override {
    const bool synced = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    failure_ = synced ? 0 : errno;
    return done(synced);
  }

  HostStatus deleteFile(const std::string& path) override {
    newCall();
    std::optional<Spot> spot = spotOf(path);
    if (!spot) {
      return failed();
    }
    // The exact name first, without asking whether it is there.
    Change change = beginChange(*spot);
    if (unlinkat(spot->dir, spot->name.c_str(), 0) == 0) {
      listings_.endChange(change, Outcome::kGone);
      return HostStatus();
    }
    failure_ = errno;
    if (errno != ENOENT) {
      listings_.endChange(change, Outcome::kUnknown);
      return failed();
    }
    spot = existing(path);
    if (!spot) {
      failure_ = ENOENT;
      return failed();
    }
    change = beginChange(*spot);
    const int result = unlinkat(spot->dir, spot->name.c_str(), 0) == 0 ? 0 : 1;
    failure_ = result == 0 ? 0 : errno;
    listings_.endChange(change,
                        result == 0 ? Outcome::kGone : Outcome::kUnknown);
    return done(result == 0);
  }

  HostStatus renameFile(const std::string& from,
                        const std::string& to) override {
    newCall();
    const std::optional<Spot> source = existing(from);
    // Replace the target under the name it already has on disk.
    const std::optional<Spot> target = source ? placeFor(to) : std::nullopt;
    if (!source || !target) {
      failure_ = failure_ == kRefused ? kRefused : ENOENT;
      return failed();
    }
    const Change leaving = beginChange(*source);
    const Change coming = beginChange(*target);
    const int result = renameat(source->dir, source->name.c_str(), target->dir,
                                target->name.c_str()) == 0
                           ? 0
                           : 1;
    return endMove(leaving, coming, result, to, *target);
  }

 private:
  using Trust = ListingCache::Trust;
  using Outcome = ListingCache::Outcome;
  using Change = ListingCache::Change;
  static constexpr Trust kTrusted = ListingCache::kTrusted;
  static constexpr Trust kChecked = ListingCache::kChecked;

  // What adoptOwners gives its owners to.
  enum class Made { kFile, kDirectory };
  // Whether a move may copy to another file system.
  enum class Across { kNo, kCopy };

  // A name in a directory reached through its handle: every look-up and
  // change is made relative to `dir`, never by the path again.
  struct Spot {
    int dir = -1;     // the directory's handle, valid for this call
    std::string key;  // its path as found on disk
    std::string name;
  };

  // Gives the file `from` the new name `to`, which must not exist in any
  // case; with kCopy, across file systems by a copy (copyAcross).
  HostStatus relocate(const std::string& from, const std::string& to,
                      Across across) {
    newCall();
    const std::optional<Spot> source = existing(from);
    if (!source) {
      return failed();
    }
    if (!usable(to) || existing(to)) {
      failure_ = EEXIST;
      return failed();
    }
    const std::optional<Spot> target = spotOf(to);
    if (!target) {
      return failed();
    }
    const Change leaving = beginChange(*source);
    const Change coming = beginChange(*target);
    int result = publish(*source, *target);
    if (result != 0 && errno == EXDEV && across == Across::kCopy) {
      result = copyAcross(*source, *target);
    }
    return endMove(leaving, coming, result, to, *target);
  }

  // A move's end: its result (0, or errno says why) in the listings, and
  // as the call's.
  HostStatus endMove(const Change& leaving, const Change& coming, int result,
                     const std::string& to, const Spot& target) {
    failure_ = result == 0 ? 0 : errno;
    listings_.endChange(leaving,
                        result == 0 ? Outcome::kGone : Outcome::kUnknown);
    listings_.endChange(coming,
                        result == 0 ? Outcome::kThere : Outcome::kUnknown);
    listings_.nameMade(to);
    listings_.nameMade(joinPath(target.key, target.name));
    return done(result == 0);
  }

  void newCall() {
    listings_.newCall();
    handles_.newCall();
  }

  Change beginChange(const Spot& spot) {
    return listings_.beginChange(spot.key, spot.dir, spot.name);
  }

  // The directory `dir`, opened; a directory found missing in every case
  // a moment ago is not looked for again, since many entries may name it.
  std::optional<DirectoryHandles::Dir> openDirectory(const std::string& dir) {
    if (listings_.knownAbsent(dir)) {
      failure_ = ENOENT;
      return std::nullopt;
    }
    std::optional<DirectoryHandles::Dir> handle = handles_.open(dir);
    if (handle) {
      return handle;
    }
    failure_ = handles_.refusal().empty() ? errno : kRefused;
    if (errno == ENOENT || errno == ENOTDIR) {
      listings_.noteAbsent(dir);
    }
    return std::nullopt;
  }

  // Where `path` is: its directory, opened, and its last name as given.
  std::optional<Spot> spotOf(const std::string& path) {
    if (!usable(path)) {
      failure_ = EINVAL;
      return std::nullopt;
    }
    // "dir/" names the directory itself.
    std::string_view named = path;
    while (named.size() > 1 && named.back() == '/') {
      named.remove_suffix(1);
    }
    const auto [dirPart, name] = splitPath(named);
    if (name.empty()) {
      failure_ = EINVAL;
      return std::nullopt;
    }
    const std::optional<DirectoryHandles::Dir> dir =
        openDirectory(std::string(dirPart));
    if (!dir) {
      return std::nullopt;
    }
    return Spot{dir->fd, dir->key, std::string(name)};
  }

  // The spot of the name `path` that `act` succeeds on: the exact name
  // first, and when that is missing the first name in its directory that
  // differs only in case. `act` sets errno when it fails.
  template <typename Act>
  std::optional<Spot> onExisting(const std::string& path, Act act) {
    std::optional<Spot> spot = spotOf(path);
    if (!spot || act(*spot)) {
      return spot;
    }
    if (errno != ENOENT) {
      failure_ = errno;
      return std::nullopt;
    }
    const Listing* listing =
        listings_.listingOf(spot->key, spot->dir, kTrusted);
    const std::optional<std::string> real =
        listing != nullptr ? listing->nameLike(spot->name) : std::nullopt;
    if (!real) {
      failure_ = ENOENT;
      return std::nullopt;
    }
    spot->name = *real;
    if (act(*spot)) {
      return spot;
    }
    failure_ = errno;
    return std::nullopt;
  }

  // The spot of a name that exists, as it is on disk.
  std::optional<Spot> existing(const std::string& path) {
    struct stat st {};
    return onExisting(path, [&st](const Spot& spot) {
      return fstatat(spot.dir, spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
             0;
    });
  }

  // Where a new file or directory `path` goes: an existing name in any
  // case, else the name in its existing directory (found in any case).
  std::optional<Spot> placeFor(const std::string& path) {
    if (std::optional<Spot> spot = existing(path)) {
      return spot;
    }
    return failure_ == ENOENT ? spotOf(path) : std::nullopt;
  }

  // The existing name for `path` as a path, found as existing finds it.
  std::optional<std::string> resolve(const std::string& path) {
    const std::optional<Spot> spot = existing(path);
    return spot ? std::optional<std::string>(joinPath(spot->key, spot->name))
                : std::nullopt;
  }

  // A descriptor for reading `path` (found in any case); -1 on failure.
  int openForReading(const std::string& path) {
    // A regular file ignores O_NONBLOCK; a FIFO or device is refused
    // without waiting on it.
    int fd = -1;
    if (!onExisting(path, [&fd](const Spot& spot) {
          fd = openat(spot.dir, spot.name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
          return fd >= 0;
        })) {
      return -1;
    }
    failure_ = 0;
    if (fd >= 0 && !regularFile(fd)) {
      failure_ = kNotRegular;
      close(fd);
      return -1;
    }
    return fd;
  }

  // Makes the directory at `spot` with the owner, group and mode of its
  // parent from the start, so that no moment (a crash, a kill) leaves the
  // mailer a directory it cannot write in. Root makes it as the parent's
  // owner (file-system ids only, given back at once), relative to the
  // parent's handle, so that the owner needs no way through the
  // directories above. Where that owner may not, root makes it and
  // adoptOwners hands it over afterwards.
  static bool makeOwnedDirectory(const Spot& spot) {
    const char* leaf = spot.name.c_str();
    struct stat st {};
    if (fstat(spot.dir, &st) != 0) {
      return mkdirat(spot.dir, leaf, 0777) == 0;
    }
    const bool asOwner = geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0);
    const mode_t mask = umask(0);
    if (asOwner) {
      setfsgid(st.st_gid);
      setfsuid(st.st_uid);
    }
    bool made = mkdirat(spot.dir, leaf, st.st_mode & 07777) == 0;
    const int why = errno;
    if (asOwner) {
      setfsuid(0);
      setfsgid(getegid());
    }
    umask(mask);
    if (!made && why != EEXIST && asOwner) {
      made = mkdirat(spot.dir, leaf, 0777) == 0;
    } else {
      errno = why;
    }
    return made;
  }

  // Failures of ours, not the system's: what was opened is no file; a
  // directory on the way is another user's (a run that kept root's rights).
  static constexpr int kNotRegular = -1;
  static constexpr int kRefused = -2;

  static bool regularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }

  OpenedFile streamOf(int fd, const char* mode) {
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
      failure_ = errno;
      close(fd);
      return {nullptr, failed()};
    }
    return {file, HostStatus()};
  }

  // The one way a failure of this host becomes a value: what the call in
  // progress noted in failure_ (0: the name it was to make was taken).
  HostStatus failed() const {
    if (failure_ == 0) {
      return HostStatus::nameTaken();
    }
    if (failure_ == kNotRegular) {
      return HostStatus::failed(failure_, "not a regular file", Missing::kNo);
    }
    if (failure_ == kRefused) {
      return HostStatus::failed(failure_,
                                "another user controls " + handles_.refusal(),
                                Missing::kNo);
    }
    const bool gone = failure_ == ENOENT || failure_ == ENOTDIR;
    return HostStatus::failed(failure_, std::strerror(failure_),
                              gone ? Missing::kYes : Missing::kNo);
  }

  HostStatus done(bool ok) const { return ok ? HostStatus() : failed(); }

  // Creates `path` exclusively with the permission bits `perms`, never
  // through a symbolic link, and gives it its owners (see adoptOwners).
  // The name must not exist in any case: the directory's listing says so
  // for other cases, O_EXCL for this one. The listing is checked first, as
  // for every change of ours. Returns the descriptor, or -1.
  int createNew(const std::string& path, mode_t perms,
                const std::string& replaces) {
    newCall();
    failure_ = EINVAL;
    const std::optional<Spot> spot = spotOf(path);
    if (!spot) {
      return -1;
    }
    const Listing* listing =
        listings_.listingOf(spot->key, spot->dir, kChecked);
    if (listing == nullptr) {
      failure_ = errno != 0 ? errno : ENOENT;
      return -1;
    }
    if (listing->nameLike(spot->name)) {
      failure_ = 0;  // taken
      return -1;
    }
    const Change change = beginChange(*spot);
    const int fd =
        openat(spot->dir, spot->name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
    failure_ = fd >= 0 || errno == EEXIST ? 0 : errno;
    const Outcome outcome =
        fd >= 0 || errno == EEXIST ? Outcome::kThere : Outcome::kUnknown;
    struct stat dirAfter {};
    const bool dirKnown = listings_.endChange(change, outcome, &dirAfter);
    if (fd >= 0) {
      adoptOwners(fd, *spot, replaces, Made::kFile,
                  dirKnown ? &dirAfter : nullptr);
    }
    return fd;
  }

  // Gives what we just made at `spot` (open as `fd`) the owner and group
  // of the regular file it `replaces` and that file's permission bits, else
  // the owner and group of its directory and, for a directory, the
  // directory's mode too: a mailer running as its own user must go on
  // reading and rewriting what a root run leaves. Done where the run may
  // (root gives any owner, others at most a group of their own); what it
  // may not give stays as made. `dir`, when given, is the directory as
  // the listing cache just found it, after the change.
  void adoptOwners(int fd, const Spot& spot, const std::string& replaces,
                   Made made, const struct stat* dir = nullptr) {
    struct stat from {};
    bool replacing = false;
    if (!replaces.empty()) {
      const std::optional<Spot> original = existing(replaces);
      replacing = original &&
                  fstatat(original->dir, original->name.c_str(), &from,
                          AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISREG(from.st_mode);
    }
    if (!replacing && dir != nullptr) {
      from = *dir;
    } else if (!replacing && fstat(spot.dir, &from) != 0) {
      return;
    }
    if (from.st_uid != euid_ || from.st_gid != egid_) {
      if (fchown(fd, from.st_uid, from.st_gid) != 0) {
        std::ignore = fchown(fd, static_cast<uid_t>(-1), from.st_gid);
      }
    }
    if (replacing) {
      std::ignore = fchmod(fd, from.st_mode & 0777);
    } else if (made == Made::kDirectory) {
      std::ignore = fchmod(fd, from.st_mode & 07777);
    }
  }

  // A path with a NUL byte would name another file to the system.
  static bool usable(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
  }

  // Gives `from` the name `to` without ever replacing a file.
  // A move to another file system: a copy with the original's owner, group,
  // permission bits and times, on the disk before the original goes. The
  // copy is made exclusively and never through a link; on failure it goes
  // again and errno says why.
  static int copyAcross(const Spot& from, const Spot& to) {
    const int in = openat(from.dir, from.name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int why = in < 0 ? errno : EINVAL;
      if (in >= 0) {
        close(in);
      }
      errno = why;
      return 1;
    }
    const int out =
        openat(to.dir, to.name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0 && copyBytes(in, out);
    if (ok) {
      // The group may not be the run's to give; the rest must hold.
      if (fchown(out, st.st_uid, st.st_gid) != 0 && geteuid() == 0) {
        ok = false;
      }
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ok = ok && fchmod(out, st.st_mode & 07777) == 0 &&
           futimens(out, times) == 0 && fsync(out) == 0;
    }
    const int why = errno;
    close(in);
    if (out >= 0 && close(out) != 0 && ok) {
      ok = false;
    }
    if (!ok || unlinkat(from.dir, from.name.c_str(), 0) != 0) {
      const int failedWith = ok ? errno : why;
      if (out >= 0) {
        unlinkat(to.dir, to.name.c_str(), 0);
      }
      errno = failedWith;
      return 1;
    }
    return 0;
  }

  static bool copyBytes(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return n == 0;
      }
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(out, buffer.data() + done,
                                static_cast<std::size_t>(n - done));
        if (w < 0 && errno != EINTR) {
          return false;
        }
        done += w > 0 ? w : 0;
      }
    }
  }

  static int publish(const Spot& from, const Spot& to) {
    if (renameat2(from.dir, from.name.c_str(), to.dir, to.name.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return 1;
    }
    // A file system without the no-replace rename: a hard link is as safe.
    if (linkat(from.dir, from.name.c_str(), to.dir, to.name.c_str(), 0) != 0) {
      return 1;
    }
    unlinkat(from.dir, from.name.c_str(), 0);
    return 0;
  }

  // Fills `entry` for the name at `spot` when the search `kind` returns
  // it: kind 0 regular files (through symbolic links too), kind 16
  // directories as well.
  bool describe(const Spot& spot, int kind, DirEntry& entry) {
    struct stat st {};
    return fstatat(spot.dir, spot.name.c_str(), &st, 0) == 0 &&
           describe(spot, st, kind, entry);
  }

  bool describe(const Spot& spot, const struct stat& st, int kind,
                DirEntry& entry) {
    const bool isDir = S_ISDIR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(isDir && kind == kSearchDirectories)) {
      return false;
    }
    entry.name = spot.name;
    entry.size = static_cast<std::uint32_t>(st.st_size);
    entry.kind = kind;
    stamp(spot, st, entry);
    return true;
  }

  // The entry's time stamp as a DOS date and time in local time: the birth
  // time in creation-time mode where the file system keeps one, else the
  // last-write time, else (outside the DOS range) the current time.
  void stamp(const Spot& spot, const struct stat& st, DirEntry& entry) {
    std::time_t candidates[3];
    std::size_t count = 0;
    if (creationTime_) {
      struct statx sx {};
      if (statx(spot.dir, spot.name.c_str(), 0, STATX_BTIME, &sx) == 0 &&
          (sx.stx_mask & STATX_BTIME) != 0) {
        candidates[count++] = static_cast<std::time_t>(sx.stx_btime.tv_sec);
      }
    }
    candidates[count++] = st.st_mtime;
    candidates[count++] = std::time(nullptr);
    for (std::size_t i = 0; i < count; ++i) {
      const std::time_t seconds = candidates[i];
      const LocalTime t = toLocal(seconds);
      if (fitsDosDate(t)) {
        entry.date = packDosDate(t.year, t.month, t.day);
        entry.time = packDosTime(t.hour, t.minute, t.second);
        return;
      }
    }
  }

  int lockFd_ = -1;  // the run's lock file, held for the run
  // The errno of the failure the call in progress met, or one of ours
  // (kNotRegular, kRefused); 0: the name it was to make was taken. Read
  // only by failed(), when the call returns.
  int failure_ = 0;
  std::vector<char> readBuffer_;  // kept for the next small file
  std::time_t lastNow_ = -1;
  LocalTime lastLocal_;
  bool creationTime_ = false;
  ListingCache listings_;
  DirectoryHandles handles_;
  // The run's own ids, asked once and again when it takes another user's
  // rights (making a directory as another owner changes only the
  // file-system ids).
  uid_t euid_ = geteuid();
  gid_t egid_ = getegid();
};

}  // namespace

std::unique_ptr<Host> makeHost() {
  return std::make_unique<PosixHost>(std::chrono::seconds(1));
}

std::unique_ptr<Host> makeHostCheckingEveryLookUp() {
  return std::make_unique<PosixHost>(Clock::duration::zero());
}

}  // namespace ostrel
