// ostrel: the DOS build's rules, run on the POSIX host.

#include <memory>

#include "platform/host.h"
#include "platform/profile.h"
#include "platform/search_rules.h"
#include "run/run_program.h"

int main(int argc, char** argv) {
  std::unique_ptr<ostrel::Host> host = ostrel::makeHost();
  ostrel::SearchRules rules(*host, ostrel::SearchStyle::kDos);
  const ostrel::BuildProfile profile =
      ostrel::withSeparator(ostrel::dosProfile(), '/');
  return ostrel::runProgram(argc, argv, profile, rules);
}
