// ostreln on Linux: the Win32 build's rules over the POSIX host, so that
// every Win32 difference is tested here too. The Windows executable is
// built from main.cpp with the Win32 host.

#include <memory>

#include "platform/host.h"
#include "platform/profile.h"
#include "platform/search_rules.h"
#include "run/run_program.h"

int main(int argc, char** argv) {
  std::unique_ptr<ostrel::Host> host = ostrel::makeHost();
  ostrel::SearchRules rules(*host, ostrel::SearchStyle::kWin32);
  const ostrel::BuildProfile profile =
      ostrel::withSeparator(ostrel::win32Profile(), '/');
  return ostrel::runProgram(argc, argv, profile, rules);
}
