#pragma once

// The rights a root run acts with: those of the one other user who may
// change the directories it works in, taken for good before it touches any
// of them.

#include <vector>

#include "platform/host.h"

namespace ostrel {

// Finds who besides root may change a directory on the way to each of
// `places` (absolute paths; a place marked `file` counts its own owner too)
// and, when that is one user, takes that user's id, primary group and
// supplementary groups for good. Called by the superuser only.
RunRights takeRightsOfController(const std::vector<RunPath>& places);

}  // namespace ostrel
