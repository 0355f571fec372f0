#pragma once

// The program's entry and the spine of one run: banner, command line,
// control file, log, the link loop and the closing steps.

#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

// Runs once with the command line `argv` and returns the exit status:
// 0 after a complete run, 1 after the usage text or a fatal start-up error,
// 2 (POSIX builds only) after a run that finished with failed operations or
// a log it could not write whole, 128 and the signal's number after a run a
// stop request ended early.
int runProgram(int argc, const char* const* argv, const BuildProfile& profile,
               Host& host);

// "Mmm dd yyyy" from a compiler date "Mmm  d yyyy": a leading space of the
// day becomes "0".
std::string buildDateText(std::string_view compilerDate);

// The banner: a line feed, the version line, the warranty line.
std::string bannerText(const BuildProfile& profile, std::string_view buildDate);

// The program path up to and including its last separator; empty when it
// has none.
std::string programDirectory(const BuildProfile& profile,
                             std::string_view programPath);

// The program as a build's main runs it: on the host it is linked with,
// under the search rules its profile names.
int runBuild(int argc, const char* const* argv, const BuildProfile& profile);

}  // namespace ostrel
