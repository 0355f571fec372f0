#pragma once

// Removal of expired files from the KILLDIR directories and KILLFILE masks,
// sparing the NOKILLFILE names.

#include "run/run_state.h"

namespace ostrel {

void cleanKillDirs(RunState& run);
void cleanKillFiles(RunState& run);

}  // namespace ostrel
