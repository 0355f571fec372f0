#include "platform/profile.h"

namespace ostrel {

const BuildProfile& win32Profile() {
  static const BuildProfile profile{
      "Ostrel 1.5.8.NT", 32, INT32_MAX, 260,  0,    255,  true,
      true,              true, true,    true, '\\', false};
  return profile;
}

const BuildProfile& os2Profile() {
  static const BuildProfile profile{
      "Ostrel 1.5.8.OS/2", 32,   INT32_MAX, 256,  0,    255,  false,
      true,                false, true,     true, '\\', false};
  return profile;
}

const BuildProfile& dosProfile() {
  static const BuildProfile profile{
      "Ostrel 1.5.8.DOS", 16,    32767, 256,   256,  12,   false,
      true,               false, false, false, '\\', false};
  return profile;
}

std::uint32_t addressMask(const BuildProfile& profile) {
  return profile.addressBits >= 32 ? UINT32_MAX
                                   : (std::uint32_t{1} << profile.addressBits) - 1;
}

}  // namespace ostrel
