#pragma once

// The POSIX host. makeHost() gives the one the program runs with; this one
// asks a directory every time its listing is needed, for tests that change
// names behind the host's back.

#include <memory>

#include "platform/host.h"

namespace ostrel {

std::unique_ptr<Host> makeHostCheckingEveryLookUp();

}  // namespace ostrel
