#pragma once

// Directories as the POSIX host reaches them: opened one name at a time
// from "/" (or the working directory) without following a link, and kept
// open, so that every later listing, creation, deletion and rename happens
// relative to the directory that was checked, never by its name again.
// Links on the way are read and followed here, and only where their owner
// could not have swapped them. A run that kept root's rights refuses to
// enter a directory that another user controls.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrel {

class DirectoryHandles {
 public:
  // A directory reached: its handle (O_PATH, owned by the cache, valid
  // until the next open or forget) and its path as found on disk, links
  // resolved, which keys its listing.
  struct Dir {
    int fd = -1;
    std::string key;
  };
  // The name in the directory `key` (open as `fd`) that differs from
  // `name` only in case, when `name` itself is missing.
  using FindName = std::function<std::optional<std::string>(
      const std::string& key, int fd, const std::string& name)>;

  explicit DirectoryHandles(FindName findName)
      : findName_(std::move(findName)) {}
  ~DirectoryHandles() { clear(); }
  DirectoryHandles(const DirectoryHandles&) = delete;
  DirectoryHandles& operator=(const DirectoryHandles&) = delete;

  // From now on no directory that a user other than root controls is
  // entered: for a run that kept root's rights.
  void guard() { guard_ = true; }

  // Each host call starts here: handles of the call before may be closed
  // now, when too many are held.
  void newCall();

  // The directory `path` (absolute, or relative to the working directory;
  // names found in any case), valid until the next call. Nothing, with errno
  // set, when it cannot be reached; errno EACCES and refusal() saying why when
  // a guarded run may not enter it.
  std::optional<Dir> open(const std::string& path);
  // The key of `path` when its handle is held; nothing otherwise (it is
  // not opened for the asking).
  std::optional<std::string> keyOf(const std::string& path) const {
    const auto held = held_.find(path);
    return held == held_.end() ? std::nullopt
                               : std::optional<std::string>(held->second.key);
  }
  // Why the last open refused a directory, or empty.
  const std::string& refusal() const { return refusal_; }
  // Refusals not yet taken, each once a run: the directory and who
  // controls it.
  std::vector<std::string> takeNewRefusals();

  // The directory `key` was removed or renamed: it and what lies below go.
  void forget(const std::string& key);
  // The working directory changed, or the run is over.
  void clear();

 private:
  struct Held {
    int fd = -1;
    std::string key;
    std::chrono::steady_clock::time_point checked;  // found still there
  };
  // A walk's position: the directory open and its key.
  struct At {
    int fd = -1;
    std::string key;
  };
  std::optional<Dir> walk(const std::string& path);
  bool step(At& at, std::vector<std::string>& rest, int& hops);
  bool followLink(At& at, const std::string& name,
                  std::vector<std::string>& rest, int& hops);
  bool refuse(const At& at, const std::string& name, const std::string& who);

  FindName findName_;
  bool guard_ = false;
  std::unordered_map<std::string, Held> held_;
  std::unordered_map<std::string, std::string> refused_;  // path: why
  std::unordered_set<std::string> told_;                  // refusals said
  std::vector<std::string> untold_;
  std::string refusal_;
};

}  // namespace ostrel
