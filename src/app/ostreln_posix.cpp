// ostreln on Linux: the Win32 build's rules over the POSIX host, so that
// every Win32 difference is tested here too. The Windows executable is
// built from ostreln.cpp with the Win32 host.

#include "platform/profile.h"
#include "run/run_program.h"

int main(int argc, char** argv) {
  return ostrel::runBuild(argc, argv,
                          ostrel::overPosixHost(ostrel::win32Profile(),
                                                ostrel::SearchStyle::kWin32));
}
