/*
 * Builds the value sets of the Win32, OS/2 and DOS builds, each later set a copy of the one before
 * with its differences written over it. A value changed for Win32 therefore reaches OS/2 and DOS
 * unless they set it themselves. The sets are constant and shared by reference; the functions that
 * adapt one work on a copy.
 */
#include "platform/profile.h"

namespace ostrel {

const BuildProfile& win32Profile() {
  static const BuildProfile profile = [] {
    BuildProfile p;
    p.versionText = "Ostrel " OSTREL_VERSION ".NT";
    p.addressBits = 32;
    p.maxDays = INT32_MAX;
    p.pathCapacity = 260;
    p.maxLinks = 0;
    p.packetDayZeroPadded = true;
    p.slashStartsSwitch = true;
    p.setsConsoleTitle = true;
    p.honoursCreationTime = true;
    p.separator = '\\';
    p.lowerCaseOutboundNames = false;
    return p;
  }();
  return profile;
}

const BuildProfile& os2Profile() {
  static const BuildProfile profile = [] {
    BuildProfile p = win32Profile();
    p.versionText = "Ostrel " OSTREL_VERSION ".OS/2";
    p.pathCapacity = 256;
    p.packetDayZeroPadded = false;
    p.setsConsoleTitle = false;
    return p;
  }();
  return profile;
}

const BuildProfile& dosProfile() {
  static const BuildProfile profile = [] {
    BuildProfile p = os2Profile();
    p.versionText = "Ostrel " OSTREL_VERSION ".DOS";
    p.addressBits = 16;
    p.maxDays = 32767;
    p.maxLinks = 256;
    p.honoursCreationTime = false;
    return p;
  }();
  return profile;
}

BuildProfile withSeparator(const BuildProfile& profile, char separator) {
  BuildProfile p = profile;
  p.separator = separator;
  return p;
}

BuildProfile overPosixHost(const BuildProfile& profile, SearchStyle style) {
  BuildProfile p = withSeparator(profile, '/');
  p.searchStyle = style;
  return p;
}

std::uint32_t addressMask(const BuildProfile& profile) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case; 16 bits give 0xFFFF.
  return profile.addressBits >= 32
             ? UINT32_MAX
             : (std::uint32_t{1} << profile.addressBits) - 1;
}

bool isAbsolutePath(const BuildProfile& profile, std::string_view path) {
  // Only the profile's own separator counts: with '/', a path such as \out is relative.
  return (!path.empty() && path[0] == profile.separator) ||
         (path.size() > 1 && path[1] == ':');
}

}  // namespace ostrel
