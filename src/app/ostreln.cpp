// ostreln.exe: the Win32 console build.

#include "platform/profile.h"
#include "run/run_program.h"

int main(int argc, char** argv) {
  return ostrel::runBuild(argc, argv, ostrel::win32Profile());
}
