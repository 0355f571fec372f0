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

#include "platform/dos_time.h"
#include "platform/posix/listing.h"
#include "platform/posix/rights.h"
#include "platform/wildcard.h"

namespace ostrel {

// A search goes through the names of its listing as they are asked for,
// each described (a stat) only then: a box of a million files costs a place
// each, not an entry.
struct SearchState {
  std::string dir;  // as found on disk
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
  explicit PosixHost(Clock::duration trust) : listings_(trust) {}
  ~PosixHost() override { unlockRun(); }

  LockResult lockRun(const std::string& path) override {
    unlockRun();
    listings_.newCall();
    failure_ = EINVAL;
    const std::optional<std::string> place = placeFor(path);
    if (!place) {
      return LockResult::kCannotTake;
    }
    // Never through a link, never a FIFO; made for the run's user alone,
    // since whoever can open the file can hold its lock.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(place->c_str(), kFlags);
    failure_ = fd >= 0 ? 0 : errno;
    if (fd < 0 && errno == ENOENT) {
      const Change change = listings_.beginChange(*place);
      fd = open(place->c_str(), kFlags | O_CREAT | O_EXCL, 0600);
      failure_ = fd >= 0 ? 0 : errno;
      listings_.endChange(change,
                          fd >= 0 ? Outcome::kThere : Outcome::kUnknown);
      if (fd < 0 && failure_ == EEXIST) {
        // Another run started at the same moment made it: it is the lock.
        fd = open(place->c_str(), kFlags);
        failure_ = fd >= 0 ? 0 : errno;
      }
    }
    if (fd < 0) {
      return LockResult::kCannotTake;
    }
    if (!regularFile(fd)) {
      failure_ = kNotRegular;
      close(fd);
      return LockResult::kCannotTake;
    }
    // flock: held by the open file, so it ends with the process.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      close(fd);
      failure_ = why == EWOULDBLOCK ? 0 : why;
      return why == EWOULDBLOCK ? LockResult::kHeldByAnother
                                : LockResult::kCannotTake;
    }
    lockFd_ = fd;
    return LockResult::kHeld;
  }

  RunRights takeRunRights(const std::vector<RunPath>& paths) override {
    listings_.newCall();
    if (euid_ != 0) {
      return {};
    }
    const std::optional<std::string> cwd = currentDirectory();
    std::vector<RunPath> places;
    for (const RunPath& runPath : paths) {
      places.push_back(runPath);
      if (cwd && (runPath.path.empty() || runPath.path[0] != '/')) {
        places.back().path = *cwd + "/" + runPath.path;
      }
      // The names as the run will find them, in any case.
      if (const std::optional<std::string> real = resolve(places.back().path)) {
        places.push_back(places.back());
        places.back().path = *real;
      }
    }
    RunRights rights = takeRightsOfController(places);
    euid_ = geteuid();
    egid_ = getegid();
    return rights;
  }

  std::string whyNotWritable(const std::string& path) override {
    listings_.newCall();
    const std::optional<std::string> real = resolve(path);
    if (!real) {
      return std::strerror(ENOENT);
    }
    return access(real->c_str(), W_OK | X_OK) == 0 ? std::string()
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

  bool explainsFailures() override { return true; }

  bool lastFailureMissing() override {
    return failure_ == ENOENT || failure_ == ENOTDIR;
  }

  std::string lastFailure() override {
    if (failure_ == kNotRegular) {
      return "not a regular file";
    }
    return failure_ == 0 ? std::string() : std::strerror(failure_);
  }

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

  int publishFile(const std::string& from, const std::string& to) override {
    listings_.newCall();
    const std::optional<std::string> realFrom = resolve(from);
    if (!realFrom || !usable(to) || resolve(to)) {
      failure_ = realFrom ? EEXIST : ENOENT;
      return 1;
    }
    const std::string place = *placeFor(to);
    const Change source = listings_.beginChange(*realFrom);
    const Change target = listings_.beginChange(place);
    const int result = publish(*realFrom, place);
    failure_ = result == 0 ? 0 : errno;
    listings_.endChange(source,
                        result == 0 ? Outcome::kGone : Outcome::kUnknown);
    listings_.endChange(target,
                        result == 0 ? Outcome::kThere : Outcome::kUnknown);
    listings_.nameMade(to);
    listings_.nameMade(place);
    return result;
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
    listings_.newCall();
    findClose(entry);
    const auto [dir, namePattern] = splitPath(pattern);
    if (!hasWildcards(namePattern)) {
      // One name: described at once, with the one stat where it is exact.
      struct stat st {};
      if (!usable(pattern)) {
        return -1;
      }
      if (stat(pattern.c_str(), &st) == 0) {
        return describe(pattern, st, kind, entry) ? 0 : -1;
      }
      const std::optional<std::string> real = resolveMissing(pattern);
      return real && describe(*real, kind, entry) ? 0 : -1;
    }
    auto state = std::make_shared<SearchState>();
    if (const std::optional<std::string> realDir = resolve(std::string(dir))) {
      if (const Listing* listing = listings_.listingOf(*realDir, kTrusted)) {
        const WildcardPattern wanted(namePattern);
        state->names = listing->sortedNames(
            [&wanted](std::string_view name) { return wanted.matches(name); });
        state->dir = *realDir;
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
      if (describe(joinPath(state->dir, *name), state->kind, entry)) {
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
    return listings_.mayHold(std::string(dirPart), name).value_or(true);
  }

  PathKind pathKind(const std::string& path) override {
    listings_.newCall();
    struct stat st {};
    if (!usable(path)) {
      return PathKind::kNone;
    }
    if (stat(path.c_str(), &st) != 0) {
      const std::optional<std::string> real = resolveMissing(path);
      if (!real || stat(real->c_str(), &st) != 0) {
        return PathKind::kNone;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      return PathKind::kDirectory;
    }
    return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
  }

  int makeDirectory(const std::string& path) override {
    listings_.newCall();
    listings_.directoryMade();
    const std::optional<std::string> place = placeFor(path);
    if (!place) {
      return 1;
    }
    const Change change = listings_.beginChange(*place);
    const int result = makeOwnedDirectory(*place) ? 0 : 1;
    listings_.endChange(change,
                        result == 0 ? Outcome::kThere : Outcome::kUnknown);
    if (result == 0) {
      // Through a descriptor: the new name may be swapped for a link.
      const int fd =
          open(place->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        adoptOwners(fd, *place, {}, true);
        close(fd);
      }
    }
    return result;
  }

  int removeDirectory(const std::string& path) override {
    listings_.newCall();
    const std::optional<std::string> real = resolve(path);
    if (!real) {
      return 1;
    }
    const Change change = listings_.beginChange(*real);
    const int result = rmdir(real->c_str()) == 0 ? 0 : 1;
    listings_.endChange(change,
                        result == 0 ? Outcome::kGone : Outcome::kUnknown);
    if (result == 0) {
      listings_.removed(*real);  // a directory that is not empty stays known
    }
    return result;
  }

  int createExclusive(const std::string& path) override {
    const int fd = createNew(path, 0666, {});
    return fd >= 0 && close(fd) == 0 ? 0 : 1;
  }

  std::FILE* createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override {
    const int fd = createNew(path, secret ? 0640 : 0666, replaces);
    if (fd < 0) {
      return nullptr;
    }
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
      close(fd);
    }
    return file;
  }

  bool isSymbolicLink(const std::string& path) override {
    listings_.newCall();
    struct stat st {};
    // The name itself first: a link whose target the run may not reach
    // is still a link.
    if (usable(path) && lstat(path.c_str(), &st) == 0) {
      return S_ISLNK(st.st_mode);
    }
    const std::optional<std::string> real = resolve(path);
    return real && lstat(real->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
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

  int changeDirectory(const std::string& path) override {
    // Relative names in the cache would now point elsewhere.
    listings_.clear();
    const std::optional<std::string> real = resolve(path);
    return real && chdir(real->c_str()) == 0 ? 0 : 1;
  }

  std::FILE* openFile(const std::string& path, const char* mode) override {
    listings_.newCall();
    if (!usable(path)) {
      return nullptr;
    }
    if (mode[0] == 'r') {
      const int fd = openForReading(path);
      return fd >= 0 ? streamOf(fd, mode) : nullptr;
    }
    const std::optional<std::string> place = placeFor(path);
    if (!place) {
      return nullptr;
    }
    const int append = mode[0] == 'a' ? O_APPEND : 0;
    const Change change = listings_.beginChange(*place);
    int fd = open(place->c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | append, 0666);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) {
      fd = open(place->c_str(),
                O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | append);
    }
    failure_ = fd >= 0 ? 0 : errno;
    struct stat dirAfter {};
    const bool dirKnown = listings_.endChange(
        change, fd >= 0 ? Outcome::kThere : Outcome::kUnknown, &dirAfter);
    if (fd < 0) {
      return nullptr;
    }
    if (made) {
      adoptOwners(fd, *place, {}, false, dirKnown ? &dirAfter : nullptr);
    } else if (!regularFile(fd)) {
      failure_ = kNotRegular;
      close(fd);
      return nullptr;
    } else if (append == 0 && ftruncate(fd, 0) != 0) {
      failure_ = errno;
      close(fd);
      return nullptr;
    }
    return streamOf(fd, mode);
  }

  std::FILE* openSettingsFile(const std::string& path) override {
    listings_.newCall();
    const std::optional<std::string> real = resolve(path);
    if (!real) {
      failure_ = ENOENT;
      return nullptr;
    }
    // The sysop's links are followed; a FIFO or device put in its place
    // is refused without waiting on it, as everywhere.
    const int fd = open(real->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    failure_ = fd >= 0 ? 0 : errno;
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      failure_ = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
      return nullptr;
    }
    return fd >= 0 ? streamOf(fd, "rb") : nullptr;
  }

  std::optional<std::string> readSmallFile(const std::string& path,
                                           std::size_t limit) override {
    listings_.newCall();
    // No stat for a buffer size, as stdio makes.
    const int fd = openForReading(path);
    if (fd < 0) {
      return std::nullopt;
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
        break;
      }
      have += static_cast<std::size_t>(n);
      if (n == 0 || have == room) {
        break;
      }
    }
    close(fd);
    if (!ok || have > limit) {
      return std::nullopt;
    }
    return std::string(readBuffer_.data(), have);
  }

  std::optional<std::string> readFileStart(const std::string& path,
                                           std::size_t limit) override {
    listings_.newCall();
    const int fd = openForReading(path);
    if (fd < 0) {
      return std::nullopt;
    }
    if (readBuffer_.size() < limit) {
      readBuffer_.resize(limit);
    }
    ssize_t n;
    do {
      n = read(fd, readBuffer_.data(), limit);  // one read is enough here
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) {
      return std::nullopt;
    }
    return std::string(readBuffer_.data(), static_cast<std::size_t>(n));
  }

  int syncFile(std::FILE* file) override {
    const int result =
        std::fflush(file) == 0 && fsync(fileno(file)) == 0 ? 0 : 1;
    failure_ = result == 0 ? 0 : errno;
    return result;
  }

  int deleteFile(const std::string& path) override {
    listings_.newCall();
    if (!usable(path)) {
      return 1;
    }
    // The exact name first, without asking whether it is there.
    Change change = listings_.beginChange(path);
    if (unlink(path.c_str()) == 0) {
      listings_.endChange(change, Outcome::kGone);
      return 0;
    }
    failure_ = errno;
    if (errno != ENOENT && errno != ENOTDIR) {
      listings_.endChange(change, Outcome::kUnknown);
      return 1;
    }
    const std::optional<std::string> real = resolveMissing(path);
    if (!real) {
      failure_ = ENOENT;
      return 1;
    }
    change = listings_.beginChange(*real);
    const int result = unlink(real->c_str()) == 0 ? 0 : 1;
    failure_ = result == 0 ? 0 : errno;
    listings_.endChange(change,
                        result == 0 ? Outcome::kGone : Outcome::kUnknown);
    return result;
  }

  int renameFile(const std::string& from, const std::string& to) override {
    listings_.newCall();
    const std::optional<std::string> realFrom = resolve(from);
    // Replace the target under the name it already has on disk.
    const std::optional<std::string> realTo = placeFor(to);
    if (!realFrom || !realTo) {
      failure_ = ENOENT;
      return 1;
    }
    const Change source = listings_.beginChange(*realFrom);
    const Change target = listings_.beginChange(*realTo);
    const int result =
        std::rename(realFrom->c_str(), realTo->c_str()) == 0 ? 0 : 1;
    failure_ = result == 0 ? 0 : errno;
    listings_.endChange(source,
                        result == 0 ? Outcome::kGone : Outcome::kUnknown);
    listings_.endChange(target,
                        result == 0 ? Outcome::kThere : Outcome::kUnknown);
    listings_.nameMade(to);
    listings_.nameMade(*realTo);
    return result;
  }

 private:
  using Trust = ListingCache::Trust;
  using Outcome = ListingCache::Outcome;
  using Change = ListingCache::Change;
  static constexpr Trust kTrusted = ListingCache::kTrusted;
  static constexpr Trust kChecked = ListingCache::kChecked;

  // A descriptor for reading `path` (found in any case); -1 on failure.
  int openForReading(const std::string& path) {
    if (!usable(path)) {
      return -1;
    }
    // A regular file ignores O_NONBLOCK; a FIFO or device is refused
    // without waiting on it.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), kFlags);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      const std::optional<std::string> real = resolveMissing(path);
      fd = real ? open(real->c_str(), kFlags) : -1;
    }
    failure_ = fd >= 0 ? 0 : errno;
    if (fd >= 0 && !regularFile(fd)) {
      failure_ = kNotRegular;
      close(fd);
      return -1;
    }
    return fd;
  }

  // Makes the directory `place` with the owner, group and mode of its
  // parent from the start, so that no moment (a crash, a kill) leaves the
  // mailer a directory it cannot write in. Root makes it as the parent's
  // owner (file-system ids only, given back at once), relative to the
  // parent it opened, so that the owner needs no way through the
  // directories above. Where that owner may not, root makes it and
  // adoptOwners hands it over afterwards.
  static bool makeOwnedDirectory(const std::string& place) {
    const auto [dirPart, name] = splitPath(place);
    const int parent =
        open(std::string(dirPart).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
      return false;
    }
    const std::string leaf(name);
    struct stat st {};
    if (fstat(parent, &st) != 0) {
      const bool made = mkdirat(parent, leaf.c_str(), 0777) == 0;
      close(parent);
      return made;
    }
    const bool asOwner = geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0);
    const mode_t mask = umask(0);
    if (asOwner) {
      setfsgid(st.st_gid);
      setfsuid(st.st_uid);
    }
    bool made = mkdirat(parent, leaf.c_str(), st.st_mode & 07777) == 0;
    const int why = errno;
    if (asOwner) {
      setfsuid(0);
      setfsgid(getegid());
    }
    umask(mask);
    if (!made && why != EEXIST && asOwner) {
      made = mkdirat(parent, leaf.c_str(), 0777) == 0;
    } else {
      errno = why;
    }
    close(parent);
    return made;
  }

  // A failure of ours, not the system's: what was opened is no file.
  static constexpr int kNotRegular = -1;

  static bool regularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }

  static std::FILE* streamOf(int fd, const char* mode) {
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
      close(fd);
    }
    return file;
  }

  // Creates `path` exclusively with the permission bits `perms`, never
  // through a symbolic link, and gives it its owners (see adoptOwners).
  // The name must not exist in any case: the directory's listing says so
  // for other cases, O_EXCL for this one. The listing is checked first, as
  // for every change of ours. Returns the descriptor, or -1.
  int createNew(const std::string& path, mode_t perms,
                const std::string& replaces) {
    listings_.newCall();
    failure_ = EINVAL;
    if (!usable(path)) {
      return -1;
    }
    const auto [dirPart, name] = splitPath(path);
    const std::string dir(dirPart);
    std::optional<std::string> realDir = dir;
    const Listing* listing = listings_.listingOf(dir, kChecked);
    if (listing == nullptr) {
      realDir = resolve(dir);
      listing = realDir ? listings_.listingOf(*realDir, kChecked) : nullptr;
    }
    if (listing == nullptr) {
      failure_ = errno != 0 ? errno : ENOENT;
      return -1;
    }
    if (listing->nameLike(name)) {
      failure_ = 0;  // taken
      return -1;
    }
    const std::string place = joinPath(*realDir, name);
    const Change change = listings_.beginChange(place);
    const int fd =
        open(place.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
    failure_ = fd >= 0 || errno == EEXIST ? 0 : errno;
    const Outcome outcome =
        fd >= 0 || errno == EEXIST ? Outcome::kThere : Outcome::kUnknown;
    struct stat dirAfter {};
    const bool dirKnown = listings_.endChange(change, outcome, &dirAfter);
    if (fd >= 0) {
      adoptOwners(fd, place, replaces, false, dirKnown ? &dirAfter : nullptr);
    }
    return fd;
  }

  // Gives what we just made at `place` (open as `fd`) the owner and group
  // of the regular file it `replaces` and that file's permission bits, else
  // the owner and group of its directory and, for a `directory`, the
  // directory's mode too: a mailer running as its own user must go on
  // reading and rewriting what a root run leaves. Done where the run may
  // (root gives any owner, others at most a group of their own); what it
  // may not give stays as made. `dir`, when given, is the directory as
  // the listing cache just found it, after the change.
  void adoptOwners(int fd, const std::string& place,
                   const std::string& replaces, bool directory,
                   const struct stat* dir = nullptr) {
    struct stat from {};
    bool replacing = false;
    if (!replaces.empty()) {
      const std::optional<std::string> real = resolve(replaces);
      replacing =
          real && lstat(real->c_str(), &from) == 0 && S_ISREG(from.st_mode);
    }
    if (!replacing && dir != nullptr) {
      from = *dir;
    } else if (!replacing &&
               stat(std::string(splitPath(place).first).c_str(), &from) != 0) {
      return;
    }
    if (from.st_uid != euid_ || from.st_gid != egid_) {
      if (fchown(fd, from.st_uid, from.st_gid) != 0) {
        std::ignore = fchown(fd, static_cast<uid_t>(-1), from.st_gid);
      }
    }
    if (replacing) {
      std::ignore = fchmod(fd, from.st_mode & 0777);
    } else if (directory) {
      std::ignore = fchmod(fd, from.st_mode & 07777);
    }
  }

  // Where a new file or directory `path` goes: an existing name in any
  // case, else the name in its existing directory (found in any case).
  std::optional<std::string> placeFor(const std::string& path) {
    if (!usable(path)) {
      return std::nullopt;
    }
    if (std::optional<std::string> real = resolve(path)) {
      return real;
    }
    const auto [dirPart, name] = splitPath(path);
    const std::string dir(dirPart);
    if (name.empty()) {
      return path;
    }
    const std::optional<std::string> realDir = resolve(dir);
    return realDir ? joinPath(*realDir, name) : path;
  }

  // A path with a NUL byte would name another file to the system.
  static bool usable(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
  }

  // The existing name for `path`, exact first, else the first name in its
  // directory that differs only in case (directories resolved likewise).
  std::optional<std::string> resolve(const std::string& path) {
    if (!usable(path)) {
      return std::nullopt;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
      return path;
    }
    return resolveMissing(path);
  }

  // The same, once the exact name was asked for and not found (errno
  // still says why).
  std::optional<std::string> resolveMissing(const std::string& path) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return std::nullopt;
    }
    const auto [dirPart, name] = splitPath(path);
    const std::string dir(dirPart);
    if (name.empty() || dir == path) {
      return std::nullopt;
    }
    // Most look-ups that miss are in a directory that exists as named:
    // its listing answers without resolving the directory first.
    if (listings_.knownAbsent(dir)) {
      return std::nullopt;
    }
    std::optional<std::string> realDir = dir;
    const Listing* listing = listings_.listingOf(dir, kTrusted);
    if (listing == nullptr) {
      realDir = resolve(dir);
      listing = realDir ? listings_.listingOf(*realDir, kTrusted) : nullptr;
    }
    if (listing == nullptr) {
      listings_.noteAbsent(dir);
      return std::nullopt;
    }
    const std::optional<std::string> real = listing->nameLike(name);
    return real ? std::optional<std::string>(joinPath(*realDir, *real))
                : std::nullopt;
  }

  // Gives `from` the name `to` without ever replacing a file.
  static int publish(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return 1;
    }
    // A file system without the no-replace rename: a hard link is as safe.
    if (link(from.c_str(), to.c_str()) != 0) {
      return 1;
    }
    unlink(from.c_str());
    return 0;
  }

  // Fills `entry` for `path` when the search `kind` returns it: kind 0
  // regular files (through symbolic links too), kind 16 directories as well.
  bool describe(const std::string& path, int kind, DirEntry& entry) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && describe(path, st, kind, entry);
  }

  bool describe(const std::string& path, const struct stat& st, int kind,
                DirEntry& entry) {
    const bool isDir = S_ISDIR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(isDir && kind == kSearchDirectories)) {
      return false;
    }
    entry.name = splitPath(path).second;
    entry.size = static_cast<std::uint32_t>(st.st_size);
    entry.kind = kind;
    stamp(path, st, entry);
    return true;
  }

  // The entry's time stamp as a DOS date and time in local time: the birth
  // time in creation-time mode where the file system keeps one, else the
  // last-write time, else (outside the DOS range) the current time.
  void stamp(const std::string& path, const struct stat& st, DirEntry& entry) {
    std::time_t candidates[3];
    std::size_t count = 0;
    if (creationTime_) {
      struct statx sx {};
      if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 &&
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
  int failure_ = 0;  // errno of the last creation or open; 0: name taken
  std::vector<char> readBuffer_;  // kept for the next small file
  std::time_t lastNow_ = -1;
  LocalTime lastLocal_;
  bool creationTime_ = false;
  ListingCache listings_;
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
