#pragma once

// Pausing and unlinking links that keep leaving mail: the pause lists read
// at load time and rewritten at the end of the run, and the flag file raised
// after a run that wrote netmail.

#include <optional>
#include <string>

#include "config/control_error.h"
#include "config/settings.h"
#include "platform/host.h"
#include "platform/profile.h"
#include "run/run_state.h"

namespace ostrel {

// Reads ECHOLIST, then FECHOLIST, into `pauses`, for `settings.links`.
std::optional<ControlError> readPauseLists(Host& host,
                                           const BuildProfile& profile,
                                           const Settings& settings,
                                           PauseState& pauses);

// After a link was cleaned: asks the area managers to pause or unlink a
// link that left old echomail (`oldEcho`) or old file echoes (`oldTic`).
void decidePauseOrUnlink(RunState& run, const LinkEntry& link, bool oldEcho,
                         bool oldTic);

// After the last link, in a run with MAXPAUSE: sends the requests and
// notices held for the links, unless they are for more links than MAXPAUSE
// allows; then none goes, and each is logged as held back (in a nokill run,
// as a kill run would hold it back).
void sendHeldRequests(RunState& run);

// For the failure line of a run whose requests were held back: what was
// held, and how to let it go; empty otherwise.
std::string heldBackSummary(const RunState& run);

// Rewrites ECHOLIST and FECHOLIST from the run's pause state.
void writePauseLists(RunState& run);

// Creates FLAG when it is set and netmail was written during the run.
void createFlagFile(RunState& run);

}  // namespace ostrel
