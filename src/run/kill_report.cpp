#include "run/kill_report.h"

namespace ostrel {

// The kill report comes with the reports; until then nothing is written.
void openLinkReports(FlowCleaning&) {}
void closeLinkReports(FlowCleaning&) {}
void rollBackKillReport(RunState&, LinkEntry&) {}

std::int32_t writeKillEntry(RunState&, LinkEntry&, const std::string&,
                            std::uint32_t, std::int32_t,
                            const std::optional<std::string>&) {
  return 0;
}

}  // namespace ostrel
