#include "platform/posix/rights.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

namespace {

// Who belongs to which group, asked of the system once per group: a member
// of a group that may write a directory may change it.
class Members {
 public:
  // Every user other than root in group `gid`: its listed members and the
  // users whose primary group it is.
  const std::vector<uid_t>& of(gid_t gid) {
    const auto known = byGroup_.find(gid);
    if (known != byGroup_.end()) {
      return known->second;
    }
    std::set<uid_t> found;
    listed(gid, found);
    setpwent();
    while (const struct passwd* user = getpwent()) {
      if (user->pw_gid == gid && user->pw_uid != 0) {
        found.insert(user->pw_uid);
      }
    }
    endpwent();
    return byGroup_[gid] = std::vector<uid_t>(found.begin(), found.end());
  }

 private:
  static void listed(gid_t gid, std::set<uid_t>& found) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* group = nullptr;
    int error = 0;
    while ((error = getgrgid_r(gid, &entry, buffer.data(), buffer.size(),
                               &group)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || group == nullptr) {
      return;
    }
    for (char** name = group->gr_mem; *name != nullptr; ++name) {
      std::vector<char> userBuffer(16384);
      struct passwd user {};
      struct passwd* found_user = nullptr;
      if (getpwnam_r(*name, &user, userBuffer.data(), userBuffer.size(),
                     &found_user) == 0 &&
          found_user != nullptr && found_user->pw_uid != 0) {
        found.insert(found_user->pw_uid);
      }
    }
  }

  std::map<gid_t, std::vector<uid_t>> byGroup_;
};

Members& members() {
  static Members known;
  return known;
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

struct User {
  bool known = false;  // has a passwd entry
  std::string name;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The user `uid` as the system knows it.
User lookUp(uid_t uid) {
  User user{false, "uid " + std::to_string(uid), 0, {}};
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return user;
  }
  user.known = true;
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

bool isSticky(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

// Where someone other than root may change (or make) what a run path names.
struct Place {
  std::string where;
  const RunPath* of = nullptr;
  std::string group;  // the group they may change it through, if any
  const char* verb = "change";
};

struct Controllers {
  std::map<uid_t, Place> users;
  std::optional<Place> everyone;
};

// Notes everyone who may write the directory `st` describes as able to
// change `place`: its owner, its group's members when the group may write
// it, and every user when all may.
void noteWriters(const struct stat& st, const Place& place,
                 Controllers& found) {
  if (st.st_uid != 0) {
    found.users.emplace(st.st_uid, place);
  }
  if ((st.st_mode & S_IWGRP) != 0) {
    Place viaGroup = place;
    viaGroup.group = groupName(st.st_gid);
    for (const uid_t uid : members().of(st.st_gid)) {
      found.users.emplace(uid, viaGroup);
    }
  }
  if ((st.st_mode & S_IWOTH) != 0 && !found.everyone) {
    found.everyone = place;
  }
}

// A directory on the way: those who may write it change what lies below.
// In a sticky directory only an entry's owner may rename or remove it, and
// that owner is noted at the entry itself.
void noteDirectory(const std::string& where, const struct stat& st,
                   const RunPath& of, Controllers& found) {
  if (isSticky(st)) {
    if (st.st_uid != 0) {
      found.users.emplace(st.st_uid, Place{where, &of, {}, "change"});
    }
    return;
  }
  noteWriters(st, Place{where, &of, {}, "change"}, found);
}

// Every name on the way to `path` (absolute), as lstat finds it. The walk
// ends at a symbolic link (its target is walked as the resolved path) and
// where a name is missing: whoever may write the last directory there may
// make the rest, which in a sticky directory is whoever may write it.
void walk(const std::string& path, const RunPath& of, Controllers& found) {
  struct stat parent {};
  if (lstat("/", &parent) != 0) {
    return;
  }
  noteDirectory("/", parent, of, found);
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = path.find('/', at + 1);
    const std::string prefix = path.substr(0, end);
    at = end == std::string::npos ? path.size() : end;
    if (prefix.empty() || prefix.back() == '/') {
      continue;  // doubled separators
    }
    struct stat st {};
    if (lstat(prefix.c_str(), &st) != 0) {
      if (isSticky(parent) && (errno == ENOENT || errno == ENOTDIR)) {
        noteWriters(parent, Place{prefix, &of, {}, "make"}, found);
      }
      return;
    }
    const bool last = at == path.size();
    if (isSticky(parent) || (last && of.file && S_ISREG(st.st_mode))) {
      if (st.st_uid != 0) {
        found.users.emplace(st.st_uid, Place{prefix, &of, {}, "change"});
      }
    }
    if (!S_ISDIR(st.st_mode)) {
      return;
    }
    noteDirectory(prefix, st, of, found);
    parent = st;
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

std::string mayChange(uid_t uid, const Place& place) {
  std::string text =
      lookUp(uid).name + " may " + place.verb + " " + describe(place);
  if (!place.group.empty()) {
    text += " as a member of group " + place.group;
  }
  return text;
}

std::string twoUsers(const Controllers& found) {
  const auto first = found.users.begin();
  const auto second = std::next(first);
  std::string text = "A root run acts as one user, but " +
                     mayChange(first->first, first->second) + " and " +
                     mayChange(second->first, second->second);
  for (const auto* place : {&first->second, &second->second}) {
    if (!place->group.empty()) {
      // Mostly a sysop who added their own login to the spool's group.
      return text +
             ". Start the run as the user who owns the spool (the "
             "package's ostrel.service does), or take the group's write "
             "access away: chmod g-w " +
             place->where;
    }
  }
  return text;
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

// Why the run may not act as the one controller `uid`, or empty.
std::string unfitController(uid_t uid, const Place& place, const User& user) {
  if (!user.known) {
    return "uid " + std::to_string(uid) + " may " + place.verb + " " +
           describe(place) +
           " and has no passwd entry: a root run acts only as a user the "
           "system knows";
  }
  if (user.gid == 0) {
    return "user " + user.name + " may " + place.verb + " " + describe(place) +
           " and has group 0 (root) as primary group: a root run does not "
           "act with the rights of group 0";
  }
  return {};
}

}  // namespace

namespace {

// What the rule decides for `places`: an error, keeping root (nothing to
// take), or the one controller whose rights to take.
struct Judgement {
  RunRights rights;
  std::optional<uid_t> uid;
  User user;
};

Judgement judge(const std::vector<RunPath>& places) {
  Controllers found;
  for (const RunPath& place : places) {
    walk(place.path, place, found);
    const std::string real = resolvedExisting(place.path);
    if (real != place.path) {
      walk(real, place, found);
    }
  }
  Judgement judgement;
  RunRights& rights = judgement.rights;
  if (found.everyone) {
    rights.error =
        fatal(std::string("Every user may ") + found.everyone->verb + " " +
              describe(*found.everyone) + ": a root run does not work there");
    return judgement;
  }
  if (found.users.size() > 1) {
    rights.error = fatal(twoUsers(found));
    return judgement;
  }
  if (found.users.empty()) {
    return judgement;
  }
  const auto& [uid, place] = *found.users.begin();
  judgement.user = lookUp(uid);
  if (const std::string why = unfitController(uid, place, judgement.user);
      !why.empty()) {
    rights.error = fatal(why);
    return judgement;
  }
  judgement.uid = uid;
  rights.user = judgement.user.name;
  rights.ids = "uid " + std::to_string(uid) + ", gid " +
               std::to_string(judgement.user.gid);
  return judgement;
}

}  // namespace

RunRights judgeRightsOfController(const std::vector<RunPath>& places) {
  return judge(places).rights;
}

RunRights takeRightsOfController(const std::vector<RunPath>& places) {
  Judgement judgement = judge(places);
  if (!judgement.uid) {
    return judgement.rights;
  }
  if (const std::string why = become(*judgement.uid, judgement.user);
      !why.empty()) {
    RunRights refused;
    refused.error =
        fatal("Can't act as user " + judgement.user.name + ": " + why);
    return refused;
  }
  return judgement.rights;
}

std::string userText(uid_t uid) {
  const User user = lookUp(uid);
  return user.known ? "user " + user.name : user.name;
}

std::string otherController(const struct stat& dir, uid_t self) {
  if (dir.st_uid != 0 && dir.st_uid != self) {
    return "user " + lookUp(dir.st_uid).name;
  }
  if (isSticky(dir)) {
    return {};
  }
  if ((dir.st_mode & S_IWOTH) != 0) {
    return "every user";
  }
  if ((dir.st_mode & S_IWGRP) != 0) {
    for (const uid_t uid : members().of(dir.st_gid)) {
      if (uid != self) {
        return "group " + groupName(dir.st_gid) + " (" + lookUp(uid).name + ")";
      }
    }
  }
  return {};
}

}  // namespace ostrel
