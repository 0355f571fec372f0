// ostrelx: the POSIX build.

#include "platform/profile.h"
#include "run/run_program.h"

int main(int argc, char** argv) {
  return ostrel::runBuild(argc, argv, ostrel::posixProfile());
}
