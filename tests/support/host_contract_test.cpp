// What every host promises, tested against the host the tests are built
// with: the POSIX one on Linux, the Win32 one under Wine.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/host.h"
#include "support/fake_host.h"

namespace ostrel {
namespace {

TEST(HostContract, OneRunAtATimeOnAControlFile) {
  TempDir dir;
  dir.write("ostrel.ctl", "ADDRESS 2:463/68\n");
  const std::string control = dir.path("ostrel.ctl");
  std::unique_ptr<Host> first = makeHost();
  std::unique_ptr<Host> second = makeHost();
  EXPECT_EQ(0, first->lockRun(control));
  EXPECT_EQ(1, second->lockRun(control));
  // The second run still reads the file, to say which one is locked.
  EXPECT_EQ("ADDRESS 2:463/68\n", dir.read("ostrel.ctl"));
  first->unlockRun();
  EXPECT_EQ(0, second->lockRun(control));
  second.reset();  // the lock ends with its holder
  EXPECT_EQ(0, first->lockRun(control));
  EXPECT_EQ(2, first->lockRun(dir.path("missing.ctl")));
}

}  // namespace
}  // namespace ostrel
