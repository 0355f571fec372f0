#include "platform/posix/rights.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

namespace {

// Where someone other than root may change what a run path names.
struct Place {
  std::string where;  // the directory (or file) they may change
  const RunPath* of = nullptr;
  gid_t gid = 0;  // its group
};

struct Controllers {
  std::map<uid_t, Place> users;
  std::map<gid_t, Place> groups;
  std::optional<Place> everyone;
};

// Notes who may change `where`: its owner, and a group or every user that
// may write it. In a directory with the sticky bit only an entry's owner
// may rename it, and that owner is noted at the entry itself.
void note(const std::string& where, const struct stat& st, const RunPath& of,
          Controllers& found) {
  const Place place{where, &of, st.st_gid};
  if (st.st_uid != 0) {
    found.users.emplace(st.st_uid, place);
  }
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    return;
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    if (!found.everyone) {
      found.everyone = place;
    }
  } else if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0) {
    found.groups.emplace(st.st_gid, place);
  }
}

// Every directory on the way to `path` (absolute), the last name included
// when it is a directory, or a file and `of.file` says its owner counts.
// The walk ends where a name is missing: whoever may change the last
// directory there may make the rest.
void walk(const std::string& path, const RunPath& of, Controllers& found) {
  struct stat st {};
  if (stat("/", &st) == 0) {
    note("/", st, of, found);
  }
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = path.find('/', at + 1);
    const std::string prefix = path.substr(0, end);
    at = end == std::string::npos ? path.size() : end;
    if (prefix.empty() || prefix.back() == '/') {
      continue;  // doubled separators
    }
    if (stat(prefix.c_str(), &st) != 0) {
      return;
    }
    if (S_ISDIR(st.st_mode) || (of.file && S_ISREG(st.st_mode))) {
      note(prefix, st, of, found);
    }
    if (!S_ISDIR(st.st_mode)) {
      return;
    }
  }
}

// `path` with every link resolved, as far as it exists.
std::string resolvedExisting(std::string path) {
  while (!path.empty()) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) {
      return real;
    }
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos || cut == 0) {
      break;
    }
    path.erase(cut);
  }
  return "/";
}

std::string describe(const Place& place) {
  return place.where + " (on the way to " + place.of->keyword + " " +
         place.of->path + ")";
}

std::string fatal(const std::string& text) { return "\nError: " + text + "\n"; }

struct User {
  std::string name;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The user `uid` as the system knows it; a uid without a name keeps
// `fallbackGid`, the group of a directory it owns, and no other group.
User lookUp(uid_t uid, gid_t fallbackGid) {
  User user{"uid " + std::to_string(uid), fallbackGid, {fallbackGid}};
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return user;
  }
  user.name = found->pw_name;
  user.gid = found->pw_gid;
  int count = 32;
  for (int tries = 0; tries < 4; ++tries) {
    user.groups.assign(static_cast<std::size_t>(count), 0);
    if (getgrouplist(found->pw_name, user.gid, user.groups.data(), &count) >=
        0) {
      user.groups.resize(static_cast<std::size_t>(count));
      return user;
    }
  }
  user.groups = {user.gid};
  return user;
}

std::string groupName(gid_t gid) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->gr_name;
  }
  return "gid " + std::to_string(gid);
}

// Takes `user`'s rights for good; empty on success, else why not.
std::string become(uid_t uid, const User& user) {
  if (setgroups(user.groups.size(), user.groups.data()) != 0 ||
      setresgid(user.gid, user.gid, user.gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    return std::strerror(errno);
  }
  // No way back: a root run that could still return to root would give
  // the user nothing they could not get by planting a link.
  if (setuid(0) == 0 || geteuid() != uid || getegid() != user.gid) {
    return "the rights of root remain";
  }
  return {};
}

}  // namespace

RunRights takeRightsOfController(const std::vector<RunPath>& places) {
  Controllers found;
  for (const RunPath& place : places) {
    walk(place.path, place, found);
    const std::string real = resolvedExisting(place.path);
    if (real != place.path) {
      walk(real, place, found);
    }
  }
  RunRights rights;
  if (found.everyone) {
    rights.error = fatal("Every user may change " + describe(*found.everyone) +
                         ": a root run does not work there");
    return rights;
  }
  if (found.users.size() > 1) {
    auto first = found.users.begin();
    auto second = std::next(first);
    rights.error = fatal("A root run acts as one user, but " +
                         lookUp(first->first, 0).name + " may change " +
                         describe(first->second) + " and " +
                         lookUp(second->first, 0).name + " may change " +
                         describe(second->second));
    return rights;
  }
  if (found.users.empty()) {
    if (!found.groups.empty()) {
      const auto& [gid, place] = *found.groups.begin();
      rights.error =
          fatal("Group " + groupName(gid) + " may change " + describe(place) +
                ": a root run acts as one user, not a group");
    }
    return rights;
  }
  const auto& [uid, owned] = *found.users.begin();
  const User user = lookUp(uid, owned.gid);
  for (const auto& [gid, place] : found.groups) {
    if (std::find(user.groups.begin(), user.groups.end(), gid) ==
        user.groups.end()) {
      rights.error =
          fatal("Group " + groupName(gid) + " may change " + describe(place) +
                ", and user " + user.name + " is not in it");
      return rights;
    }
  }
  if (const std::string why = become(uid, user); !why.empty()) {
    rights.error = fatal("Can't act as user " + user.name + ": " + why);
    return rights;
  }
  rights.user = user.name;
  rights.ids =
      "uid " + std::to_string(uid) + ", gid " + std::to_string(user.gid);
  return rights;
}

}  // namespace ostrel
