#include "platform/profile.h"

// Where the install keeps its configuration (set by the build).
#ifndef OSTREL_SYSCONFDIR
#define OSTREL_SYSCONFDIR "/etc"
#endif

namespace ostrel {

const BuildProfile& posixProfile() {
  static const BuildProfile profile = [] {
    BuildProfile p = win32Profile();
    // The POSIX host is Linux's (renameat2, statx, /proc/self/exe).
    p.versionText = "Ostrel " OSTREL_VERSION ".LNX";
    p.pathCapacity = 4096;  // Linux's PATH_MAX, the NUL counted
    // "/" begins an absolute path here, never a switch.
    p.slashStartsSwitch = false;
    p.setsConsoleTitle = false;
    p.separator = '/';
    // binkd builds and locks outbound names in lower case.
    p.lowerCaseOutboundNames = true;
    p.unixConventions = true;
    p.systemControlFile = OSTREL_SYSCONFDIR "/ostrel/ostrel.ctl";
    return p;
  }();
  return profile;
}

}  // namespace ostrel
