#include "netmail/pause.h"

namespace ostrel {

// The pause lists and the flag file come with pausing and unlinking; until
// then a run leaves them as they are.

std::optional<ControlError> readPauseLists(Host&, const BuildProfile&,
                                           Settings&) {
  return std::nullopt;
}

void decidePauseOrUnlink(RunState&, LinkEntry&, bool, bool) {}

void writePauseLists(RunState&) {}

void createFlagFile(RunState&) {}

}  // namespace ostrel
