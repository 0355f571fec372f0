#pragma once

// The account of a run: the summary line that ends its log (ostrelx also
// prints it), and the status file (STATUSFILE) that monitoring reads, in
// JSON with a schema version. The figures of both are the run's tally (what
// each link's work came to) and the log's count of failures.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "platform/host.h"
#include "run/run_state.h"

namespace ostrel {

// What a run may change: a kill run; a nokill run, which decides and
// reports and changes nothing under OUTBOUND; a preview, which changes
// nothing anywhere (set by the run that has one).
enum class RunMode { kKill, kNokill, kPreview };

// The tally added up over the links.
struct RunTotals {
  std::int64_t links = 0;
  std::int64_t busy = 0;
  std::int64_t killedFiles = 0;
  std::int64_t killedBytes = 0;
  std::int64_t cutLines = 0;
  std::int64_t requests = 0;
  std::int64_t paused = 0;
  std::int64_t unlinked = 0;
};
RunTotals totalsOf(const RunTally& tally);

// "Summary: 3 links scanned (1 busy), 2 files killed (2.3 KiB, 2400
// bytes), 1 line cut, 2 requests sent (1 link paused, 1 unlinked),
// 0 failures". Outside a kill run it starts "Summary (nokill): " (or
// "(preview)") and says "would be killed" and "would be cut": what was
// decided, not done.
std::string summaryLine(const RunTally& tally, int failures, RunMode mode);

// How far the log got: not opened, written whole, or not.
enum class LogState { kNone, kComplete, kIncomplete };

// Everything the status file says about one run.
struct RunOutcome {
  RunMode mode = RunMode::kKill;
  std::string version;      // "Ostrel 1.5.8.LNX"
  std::string controlFile;  // as the run found it
  std::int64_t start = 0;   // seconds since 1970
  std::int64_t end = 0;
  int exitStatus = 0;
  int signal = 0;     // the stop request that ended the run early, or 0
  std::string fatal;  // the fatal message that ended it, or empty
  LogState log = LogState::kNone;
  RunTally tally;
  int failures = 0;
  std::vector<FailureRecord> failureRecords;  // the first of them
};

// The version of the status file's layout (dist/status.schema.json): raised
// when a field changes its meaning or goes; new fields may come without.
constexpr int kStatusSchemaVersion = 1;

// The status file's text.
std::string statusJson(const RunOutcome& outcome);

// Writes STATUSFILE `path` with `text` through a copy beside it (its last
// character turned into "$", or its last two for a run that does not hold
// the lock: see LeftCopy). Returns empty when it was written, else what
// failed, as a line and the system's reason after ": ".
std::string writeStatusFile(Host& host, const std::string& path,
                            std::string_view text, bool holdsLock);

}  // namespace ostrel
