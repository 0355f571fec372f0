#pragma once

// The places a run works in, as the control file names them and as the
// run adds them beside its log: shared by the run and by its check.

#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

// The directory part of `path` with its separator, "" for a bare name.
std::string directoryOf(const BuildProfile& profile, const std::string& path);

// Where a run keeps its lock and its killed record: beside the log on
// POSIX, where the run may surely write; the other builds lock the control
// file and keep the record in the working directory.
std::string lockPathOf(const BuildProfile& profile, const std::string& logPath,
                       const std::string& controlPath);
std::string killedRecordPathOf(const BuildProfile& profile,
                               const std::string& logPath);

// The control file's name for `keyword` ("OUTBOUND", ...).
std::string keywordName(Keyword keyword);

// Every place the control file names, and the files a run makes beside its
// log, for the choice of the user a root run acts as: whoever may change
// one of them may point the run anywhere, or hold its lock.
std::vector<RunPath> runPaths(const BuildProfile& profile,
                              const Settings& settings,
                              const std::string& controlPath);

}  // namespace ostrel
