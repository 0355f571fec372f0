#pragma once

// The kill report (KILLEDINFO): a block per cleaned link listing every item
// killed, with totals. The cleaning calls these at their places.

#include <cstdint>
#include <optional>
#include <string>

#include "config/settings.h"
#include "run/run_state.h"

namespace ostrel {

struct FlowCleaning;

// Before a link is cleaned: the report block's header and, for links to be
// notified, the killed record.
void openLinkReports(FlowCleaning& cleaning);
// After a link was cleaned: the totals, and the killed record handed on.
void closeLinkReports(FlowCleaning& cleaning);
// Takes the link's block out of the kill report when nothing was killed.
void rollBackKillReport(RunState& run, LinkEntry& link);

// Enters one killed item; `ticPath` names the TIC of a file echo. Returns
// the bytes accounted for the item.
std::int64_t writeKillEntry(RunState& run, LinkEntry& link,
                            const std::string& name, std::uint32_t size,
                            std::int32_t age,
                            const std::optional<std::string>& ticPath);

}  // namespace ostrel
