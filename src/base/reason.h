#pragma once

// The C library's words for the failure of a stream call just made (a
// write, a close, a read), for the line that follows a failure in the log.

#include <string>

namespace ostrel {

// The text of errno as it is now; empty when errno says nothing.
std::string systemReason();

}  // namespace ostrel
