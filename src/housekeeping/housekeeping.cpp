#include "housekeeping/housekeeping.h"

namespace ostrel {

// Directory housekeeping is not built yet: the directories are left alone.
void cleanKillDirs(RunState&) {}
void cleanKillFiles(RunState&) {}

}  // namespace ostrel
