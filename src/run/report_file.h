#pragma once

// The report files a run writes as it goes: REPORT (a line for each link
// paused or unlinked) and KILLEDINFO (the kill report's blocks). Both are
// made at start, where a failure is fatal, and closed at the end, where a
// report that did not reach the disk whole is said.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "config/control_error.h"
#include "config/settings.h"
#include "log/log.h"
#include "platform/host.h"

namespace ostrel {

// A report or record being written: its stream, and why the first write
// that did not reach the file failed. stdio keeps no reason for a failed
// write, and by the close errno holds whatever came since.
struct ReportStream {
  std::FILE* file = nullptr;
  std::string lost;  // the first lost write's reason; empty: none

  bool isOpen() const { return file != nullptr; }
  // Writes `text`; a failure is kept for the close to say.
  void write(std::string_view text);
  // Closes the stream without a word (a run that ends before its work).
  void drop();
};

// Creates a report file (REPORT, KILLEDINFO) in `report`, or says why it
// cannot; a failure is fatal at start-up.
HostStatus createReportFile(Host& host, const std::string& path,
                            ReportStream& report);
// Closes a report file, and removes it when it holds fewer than 3 bytes. A
// report that could not be written whole is said in `log` ("Error
// writing", a failure of the run) and never removed as empty.
void closeReportFile(Host& host, Log& log, const std::string& path,
                     ReportStream& report);
// Closes a report or record; false, with the reason, when what was written
// did not all reach the file: a write that failed on the way (a full disk)
// says why it failed, one still buffered fails here.
bool closeWritten(ReportStream& report, std::string& why);

// REPORT's line for `link`, paused or unlinked from `category` ("echoes" or
// "fileechoes").
void writeReportLine(ReportStream& report, const LinkEntry& link,
                     std::string_view category, bool unlink);

}  // namespace ostrel
