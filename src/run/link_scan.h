#pragma once

// The work done for one link: claim its outbound, find what is old, clean,
// report and decide on pausing, then free the outbound again.

#include "config/settings.h"
#include "run/run_state.h"

namespace ostrel {

void scanLink(RunState& run, LinkEntry& link);

}  // namespace ostrel
