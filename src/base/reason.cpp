/*
 * Copies errno before anything else can change it; zero gives an empty string.
 */
#include "base/reason.h"

#include <cerrno>
#include <cstring>

namespace ostrel {

std::string systemReason() {
  const int error = errno;
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

}  // namespace ostrel
