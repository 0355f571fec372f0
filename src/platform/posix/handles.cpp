/*
 * Turns a path into an open directory handle. `open` answers from the remembered refusals, then
 * from the held handles, and otherwise lets `walk` go down the path. `walk` keeps the names still
 * to visit in a stack; `step` takes one off and moves the position, and `followLink` puts a link's
 * target names on top. A failure travels back as false with errno set, and `refuse` adds the text
 * that `open` leaves in `refusal_`. The cache owns the returned descriptors, so callers must not
 * close them.
 */
#include "platform/posix/handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/posix/rights.h"

namespace ostrel {

namespace {

// O_PATH handles serve as a base for the *at calls and for fstat, not for reading; O_NOFOLLOW
// leaves each link to followLink.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// As many links as the system itself follows in one name.
constexpr int kMostHops = 40;
// Directories kept open at once; more are opened again when needed.
constexpr std::size_t kMostHeld = 256;

// The names of `path`, last first, added to `rest`, whose last is next.
void pushNames(std::vector<std::string>& rest, const std::string& path) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    // Empty pieces are dropped: "a//b/" yields a and b, stored as b, a so that `rest.back()` is a.
    if (end > at) {
      names.push_back(path.substr(at, end - at));
    }
    at = end + 1;
  }
  rest.insert(rest.end(), names.rbegin(), names.rend());
}

std::string parentKey(const std::string& key) {
  const std::size_t cut = key.rfind('/');
  // "/a/b" gives "/a"; "/a" and "/" both give "/", so ".." at the root stays there.
  return cut == 0 || cut == std::string::npos ? "/" : key.substr(0, cut);
}

std::string childKey(const std::string& key, const std::string& name) {
  return key == "/" ? "/" + name : key + "/" + name;
}

std::optional<std::string> workingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) {
    return std::nullopt;
  }
  return std::string(buffer.data());
}

bool isSticky(const struct stat& st) { return (st.st_mode & S_ISVTX) != 0; }

}  // namespace

std::optional<DirectoryHandles::Dir> DirectoryHandles::open(
    const std::string& path) {
  refusal_.clear();
  if (const auto refused = refused_.find(path); refused != refused_.end()) {
    refusal_ = refused->second;
    errno = EACCES;
    return std::nullopt;
  }
  if (const auto held = held_.find(path); held != held_.end()) {
    // A directory removed meanwhile is looked for again; asked at most
    // once a second, as a listing is.
    const auto now = std::chrono::steady_clock::now();
    if (now - held->second.checked < std::chrono::seconds(1)) {
      return Dir{held->second.fd, held->second.key};
    }
    struct stat st {};
    // fstat still succeeds on a removed directory held open; its link count of 0 gives the removal
    // away.
    if (fstat(held->second.fd, &st) == 0 && st.st_nlink > 0) {
      held->second.checked = now;
      return Dir{held->second.fd, held->second.key};
    }
    ::close(held->second.fd);
    held_.erase(held);
  }
  return walk(path);
}

void DirectoryHandles::newCall() {
  // Trimmed only between calls, since a call may still be using a handle it was given; within one
  // call the count may pass the limit.
  if (held_.size() >= kMostHeld) {
    for (auto& [name, held] : held_) {
      ::close(held.fd);
    }
    held_.clear();
  }
}

std::optional<DirectoryHandles::Dir> DirectoryHandles::walk(
    const std::string& path) {
  At at;
  if (!path.empty() && path[0] == '/') {
    at.key = "/";
  } else if (const std::optional<std::string> here = workingDirectory()) {
    at.key = *here;
  } else {
    return std::nullopt;
  }
  at.fd = ::open(path.empty() || path[0] != '/' ? "." : "/", kDirFlags);
  if (at.fd < 0) {
    return std::nullopt;
  }
  std::vector<std::string> rest;
  pushNames(rest, path);
  int hops = 0;
  while (!rest.empty()) {
    if (!step(at, rest, hops)) {
      // Saved because close may overwrite the errno that the caller reads.
      const int why = errno;
      ::close(at.fd);
      if (!refusal_.empty()) {
        refused_.emplace(path, refusal_);
      }
      errno = why;
      return std::nullopt;
    }
  }
  // The walk's descriptor passes to the cache here. `open` walks only when nothing is held for
  // `path`, so no open descriptor is overwritten.
  held_[path] = Held{at.fd, at.key, std::chrono::steady_clock::now()};
  return Dir{at.fd, at.key};
}

// Goes one name further down: into a directory, or along a link.
bool DirectoryHandles::step(At& at, std::vector<std::string>& rest, int& hops) {
  std::string name = std::move(rest.back());
  rest.pop_back();
  if (name == ".") {
    return true;
  }
  int next = openat(at.fd, name.c_str(), kDirFlags);
  if (next < 0 && errno == ENOENT && name != "..") {
    if (const std::optional<std::string> real =
            findName_(at.key, at.fd, name)) {
      name = *real;
      next = openat(at.fd, name.c_str(), kDirFlags);
    } else {
      errno = ENOENT;
    }
  }
  struct stat st {};
  if (next >= 0 && fstat(next, &st) != 0) {
    ::close(next);
    return false;
  }
  // ENOTDIR and ELOOP may mean a link, which followLink finds out; other errors end the walk.
  if (next < 0 && errno != ENOTDIR && errno != ELOOP) {
    return false;
  }
  if (next < 0 || S_ISLNK(st.st_mode)) {
    if (next >= 0) {
      ::close(next);
    }
    return followLink(at, name, rest, hops);
  }
  if (guard_) {
    if (const std::string who = otherController(st, 0); !who.empty()) {
      ::close(next);
      return refuse(at, name, who);
    }
  }
  ::close(at.fd);
  at.fd = next;
  at.key = name == ".." ? parentKey(at.key) : childKey(at.key, name);
  return true;
}

// Follows the link `name` in the directory at `at`, when it is one that
// only its directory's controllers could have made what it is: in a sticky
// directory that others may write, its owner must be the run's user or the
// directory's (as the system's protected_symlinks has it).
bool DirectoryHandles::followLink(At& at, const std::string& name,
                                  std::vector<std::string>& rest, int& hops) {
  struct stat link {};
  struct stat dir {};
  if (fstatat(at.fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstat(at.fd, &dir) != 0) {
    return false;
  }
  if (!S_ISLNK(link.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  // Counted over the whole walk, so links that point at each other end with ELOOP at the 41st.
  if (++hops > kMostHops) {
    errno = ELOOP;
    return false;
  }
  const bool shared = isSticky(dir) && (dir.st_mode & (S_IWGRP | S_IWOTH));
  if (shared && link.st_uid != geteuid() && link.st_uid != dir.st_uid) {
    if (guard_) {
      return refuse(at, name, otherController(link, 0));
    }
    errno = EACCES;
    return false;
  }
  std::vector<char> target(PATH_MAX + 1);
  const ssize_t n =
      readlinkat(at.fd, name.c_str(), target.data(), target.size());
  // readlinkat cuts a long target silently, so a completely filled buffer counts as too long.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  const std::string to(target.data(), static_cast<std::size_t>(n));
  // An absolute target restarts at "/"; a relative one goes on from the link's own directory,
  // where `at` still is.
  if (to[0] == '/') {
    const int top = ::open("/", kDirFlags);
    if (top < 0) {
      return false;
    }
    ::close(at.fd);
    at.fd = top;
    at.key = "/";
  }
  // For "l/c" with l pointing to "x/y", `rest` becomes c, y, x: the target is walked before what
  // followed the link.
  pushNames(rest, to);
  return true;
}

bool DirectoryHandles::refuse(const At& at, const std::string& name,
                              const std::string& who) {
  const std::string dir = childKey(at.key, name);
  refusal_ = dir + " (" + (who.empty() ? "another user" : who) + ")";
  // Queued once per directory, though `refusal_` is set each time; `clear` keeps `told_`, so a
  // later walk does not report it again.
  if (told_.insert(dir).second) {
    untold_.push_back(refusal_);
  }
  errno = EACCES;
  return false;
}

std::vector<std::string> DirectoryHandles::takeNewRefusals() {
  std::vector<std::string> taken;
  taken.swap(untold_);
  return taken;
}

void DirectoryHandles::forget(const std::string& key) {
  for (auto held = held_.begin(); held != held_.end();) {
    const std::string& k = held->second.key;
    // The slash test keeps "/a/bc" when "/a/b" is forgotten, while "/a/b/c" goes. Keys are
    // compared, not map names, since several paths may lead to one directory.
    const bool below = k.size() > key.size() &&
                       k.compare(0, key.size(), key) == 0 &&
                       k[key.size()] == '/';
    if (k == key || below) {
      ::close(held->second.fd);
      held = held_.erase(held);
    } else {
      ++held;
    }
  }
}

void DirectoryHandles::clear() {
  for (auto& [name, held] : held_) {
    ::close(held.fd);
  }
  held_.clear();
  // Refusals are stored under the path as given, and a relative one may mean another directory
  // after a change.
  refused_.clear();
}

}  // namespace ostrel
