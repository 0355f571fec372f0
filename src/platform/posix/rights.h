#pragma once

// The rights a root run acts with: those of the one other user who may
// change the places it works in, taken for good before it touches any of
// them; and who may change a directory the run is about to enter.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/host.h"

namespace ostrel {

// Finds every user besides root who may change a place on the way to each
// of `places` (absolute paths): a directory's owner, every member of a
// group that may write it (group 0 included; listed members and those
// whose primary group it is), every user when it is world-writable without
// the sticky bit; below a sticky directory the owner of the entry itself
// (a missing entry there: whoever may write the directory, since they may
// make it); a place marked `file` counts its own owner too. When that is
// one user with a passwd entry and a primary group other than 0, takes
// that user's id, primary group and supplementary groups for good. Called
// by the superuser only.
RunRights takeRightsOfController(const std::vector<RunPath>& places);

// The same decision, taking nothing: the user and ids the run would act
// as, or why it must not go on.
RunRights judgeRightsOfController(const std::vector<RunPath>& places);

// The user `uid` as messages name it: "user <name>", or "uid N" for an id
// the system has no name for.
std::string userText(uid_t uid);

// A user other than root and `self` who may change the directory `dir`
// describes, as the log names them ("user alice", "group ftn (alice)",
// "every user"), or empty when there is none. A sticky directory that
// others may write counts only through its owner: its entries are each
// their owner's.
std::string otherController(const struct stat& dir, uid_t self);

}  // namespace ostrel
