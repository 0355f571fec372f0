#pragma once

// Killing a link's old mail once the scan decided to clean it: old netmail
// files first, then every flow file and box list in slot order, each read
// once more and rebuilt with the entries that stay.

#include <cstddef>

#include "config/settings.h"
#include "run/link_scan.h"
#include "run/run_state.h"

namespace ostrel {

// One link being cleaned: what the cleaning stages share.
struct FlowCleaning {
  RunState& run;
  const LinkEntry& link;
  const LinkScanResult& result;
  const LinkPaths& paths;
  EntryCache& cache;
};

// Kills the link's netmail files that are old, or all of them with "#".
void killOldNetmail(FlowCleaning& cleaning);

// Cleans the flow file (or box list) of slot `slotIndex` of the scan order.
void cleanFlowFile(FlowCleaning& cleaning, std::size_t slotIndex);

}  // namespace ostrel
