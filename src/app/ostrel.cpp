// ostrel: the DOS build's rules, run on the POSIX host.

#include "platform/profile.h"
#include "run/run_program.h"

int main(int argc, char** argv) {
  return ostrel::runBuild(
      argc, argv,
      ostrel::overPosixHost(ostrel::dosProfile(), ostrel::SearchStyle::kDos));
}
