#include "run/link_scan.h"

namespace ostrel {

// The outbound scan is not built yet: every link is left as it is.
void scanLink(RunState&, LinkEntry&) {}

}  // namespace ostrel
