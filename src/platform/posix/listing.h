#pragma once

// A directory's names as the POSIX host last read them, kept compact and in
// step with the host's own changes, so that a look-up that misses costs a
// search in memory, not a directory read. Names are found without regard
// to case.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wildcard.h"

namespace ostrel {

// Orders names by their folded form, then as they are, so that the names
// that differ only in case stand together, in sorted order.
inline bool foldedLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) {
      continue;  // most names share their case: fold only where they differ
    }
    const char x = foldCase(a[i]);
    const char y = foldCase(b[i]);
    if (x != y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
  }
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

inline bool sameFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return foldCase(x) == foldCase(y); });
}

// A directory as last read, kept compact: its names in one sorted vector
// (a short name costs one string, no node), with our own changes since
// beside it, so a change never moves the whole vector.
class Listing {
 public:
  struct timespec mtime {};
  ino_t inode = 0;
  std::chrono::steady_clock::time_point
      checked;  // when mtime was last found current

  void read(DIR* dir) {
    base_.clear();
    added_.clear();
    removed_.clear();
    while (const dirent* e = readdir(dir)) {
      base_.emplace_back(e->d_name);
    }
    std::sort(base_.begin(), base_.end(),
              [](const auto& a, const auto& b) { return foldedLess(a, b); });
    base_.shrink_to_fit();
  }

  // The first name, in sorted order, that differs from `name` at most in
  // case.
  std::optional<std::string> nameLike(std::string_view name) const {
    std::optional<std::string> best;
    auto at = std::lower_bound(base_.begin(), base_.end(), name,
                               [](const std::string& a, std::string_view b) {
                                 return foldedLess(a, b) && !sameFolded(a, b);
                               });
    for (; at != base_.end() && sameFolded(*at, name); ++at) {
      if (removed_.count(*at) == 0 && (!best || *at < *best)) {
        best = *at;
      }
    }
    for (const std::string& mine : added_) {
      if (sameFolded(mine, name) && (!best || mine < *best)) {
        best = mine;
      }
    }
    return best;
  }

  void insert(const std::string& name) {
    if (removed_.erase(name) == 0 && !inBase(name)) {
      added_.insert(name);
    }
  }

  void erase(const std::string& name) {
    if (added_.erase(name) == 0 && inBase(name)) {
      removed_.insert(name);
    }
  }

  // All names, in sorted order, for a search.
  std::vector<std::string> sortedNames() const {
    std::vector<std::string> names;
    names.reserve(base_.size() + added_.size());
    for (const std::string& name : base_) {
      if (removed_.count(name) == 0) {
        names.push_back(name);
      }
    }
    names.insert(names.end(), added_.begin(), added_.end());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  bool inBase(const std::string& name) const {
    return std::binary_search(
        base_.begin(), base_.end(), name,
        [](const auto& a, const auto& b) { return foldedLess(a, b); });
  }

  std::vector<std::string> base_;  // as read, in foldedLess order
  std::set<std::string> added_;    // made by us since
  std::set<std::string> removed_;  // of base_, removed by us since
};

}  // namespace ostrel
