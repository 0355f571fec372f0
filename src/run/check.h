#pragma once

// ostrelx -t (--check): what a run would read and where it would work,
// checked without a run. It reads the control file, the password list and
// the pause lists, checks that every place a run works in is there, of its
// kind and writable by the user the run would act as, says what the rule
// for root runs decides, and prints a short summary and every problem it
// found. It writes nothing, takes no lock and makes no flag.

#include <string>

#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

// Checks the control file at `controlPath` (the working directory is its
// directory, as for a run). A run started as root takes the rights of the
// user it would act as, for good, so that the places are checked with
// that user's rights: the caller ends the process after it. Returns 0 when
// no problem was found, so that a run could start, else 1.
int checkConfiguration(Host& host, const BuildProfile& profile,
                       const std::string& controlPath);

}  // namespace ostrel
