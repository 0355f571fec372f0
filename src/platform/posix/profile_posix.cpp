#include <climits>

#include "platform/profile.h"

namespace ostrel {

namespace {
// The POSIX build names the system family it was built for.
#if defined(__linux__)
constexpr std::string_view kPosixVersion = "Ostrel 1.5.8.LNX";
#else
constexpr std::string_view kPosixVersion = "Ostrel 1.5.8.UNX";
#endif
#ifdef PATH_MAX
constexpr std::size_t kPosixPathCapacity = PATH_MAX;
#else
constexpr std::size_t kPosixPathCapacity = 4096;
#endif
}  // namespace

const BuildProfile& posixProfile() {
  static const BuildProfile profile{
      kPosixVersion, 32,    INT32_MAX, kPosixPathCapacity, 0,   255, true,
      false,         false, true,      true,               '/', true};
  return profile;
}

}  // namespace ostrel
