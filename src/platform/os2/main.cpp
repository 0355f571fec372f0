// ostrel2: the OS/2 build's rules, run on the POSIX host.

#include <memory>

#include "platform/host.h"
#include "platform/profile.h"
#include "platform/search_rules.h"
#include "run/run_program.h"

int main(int argc, char** argv) {
  std::unique_ptr<ostrel::Host> host = ostrel::makeHost();
  ostrel::SearchRules rules(*host, ostrel::SearchStyle::kOs2);
  const ostrel::BuildProfile profile =
      ostrel::withSeparator(ostrel::os2Profile(), '/');
  return ostrel::runProgram(argc, argv, profile, rules);
}
