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

// Creates a report file (REPORT, KILLEDINFO) in `file`, or says why it
// cannot; a failure is fatal at start-up.
HostStatus createReportFile(Host& host, const std::string& path,
                            std::FILE*& file);
// Closes a report file, and removes it when it holds fewer than 3 bytes. A
// report that could not be written whole is said in `log` ("Error
// writing", a failure of the run) and never removed as empty.
void closeReportFile(Host& host, Log& log, const std::string& path,
                     std::FILE*& file);
// Closes a report or record; false, with the C library's reason, when what
// was written did not all reach the file: a write that failed on the way
// (a full disk) leaves its mark on the stream, one still buffered fails
// here.
bool closeWritten(std::FILE* file, std::string& why);

// REPORT's line for `link`, paused or unlinked from `category` ("echoes" or
// "fileechoes").
void writeReportLine(std::FILE* report, const LinkEntry& link,
                     std::string_view category, bool unlink);

}  // namespace ostrel
