// ostreln.exe: the Win32 console build.

#include <memory>

#include "platform/host.h"
#include "platform/profile.h"
#include "run/run_program.h"

// Lends the run a host that outlives it; the host's destructor releases any run lock left.
int main(int argc, char** argv) {
  std::unique_ptr<ostrel::Host> host = ostrel::makeHost();
  return ostrel::runProgram(argc, argv, ostrel::win32Profile(), *host);
}
