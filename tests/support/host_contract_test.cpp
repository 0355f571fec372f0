// What every host promises, tested against the host the tests are built
// with: the POSIX one on Linux, the Win32 one under Wine.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"
#include "support/fake_host.h"

namespace ostrel {
namespace {

TEST(HostContract, OneRunAtATimeOnALockFile) {
  TempDir dir;
  dir.write("ostrel.lck", "");
  const std::string lock = dir.path("ostrel.lck");
  std::unique_ptr<Host> first = makeHost();
  std::unique_ptr<Host> second = makeHost();
  EXPECT_EQ(LockResult::kHeld, first->lockRun(lock).result);
  EXPECT_EQ(LockResult::kHeldByAnother, second->lockRun(lock).result);
  first->unlockRun();
  EXPECT_EQ(LockResult::kHeld, second->lockRun(lock).result);
  second.reset();  // the lock ends with its holder
  EXPECT_EQ(LockResult::kHeld, first->lockRun(lock).result);
  EXPECT_EQ(LockResult::kCannotTake,
            first->lockRun(dir.path("missing/ostrel.lck")).result);
}

TEST(HostContract, NamesAreFoundInAnyCaseAndNeverMadeTwice) {
  TempDir dir;
  std::unique_ptr<Host> host = makeHost();
  dir.write("0000000A.FLO", "^x\n");
  EXPECT_EQ(PathKind::kFile, host->pathKind(dir.path("0000000a.flo")));
  EXPECT_EQ(PathKind::kDirectory, host->pathKind(dir.root()));
  EXPECT_EQ(PathKind::kNone, host->pathKind(dir.path("0000000b.flo")));
  DirEntry entry;
  ASSERT_EQ(0, host->findFirst(dir.path("0000000a.flo"), entry, 0));
  EXPECT_EQ("0000000A.FLO", entry.name);
  EXPECT_EQ(3u, entry.size);
  host->findClose(entry);
  // A flag is made once, in whatever case it is asked for.
  EXPECT_FALSE(host->createExclusive(dir.path("0000000a.flo")).ok());
  EXPECT_TRUE(host->createExclusive(dir.path("0000000a.bsy")).ok());
  EXPECT_FALSE(host->createExclusive(dir.path("0000000A.BSY")).ok());
  EXPECT_TRUE(host->deleteFile(dir.path("0000000A.bsy")).ok());
  EXPECT_FALSE(dir.exists("0000000a.bsy"));
  EXPECT_FALSE(host->deleteFile(dir.path("0000000a.bsy")).ok());
}

TEST(HostContract, ARenameReplacesAPublishNever) {
  TempDir dir;
  std::unique_ptr<Host> host = makeHost();
  dir.write("0000000a.flo", "old\n");
  dir.write("0000000a.f$$", "new\n");
  EXPECT_TRUE(
      host->renameFile(dir.path("0000000a.f$$"), dir.path("0000000a.flo"))
          .ok());
  EXPECT_EQ("new\n", dir.read("0000000a.flo"));
  EXPECT_FALSE(dir.exists("0000000a.f$$"));
  // A packet never takes the name of one that is there.
  dir.write("00080000.pkt", "theirs");
  dir.write("00080000.tmp", "ours");
  EXPECT_FALSE(
      host->publishFile(dir.path("00080000.tmp"), dir.path("00080000.pkt"))
          .ok());
  EXPECT_EQ("theirs", dir.read("00080000.pkt"));
  EXPECT_TRUE(
      host->publishFile(dir.path("00080000.tmp"), dir.path("00080001.pkt"))
          .ok());
  EXPECT_EQ("ours", dir.read("00080001.pkt"));
  EXPECT_FALSE(dir.exists("00080000.tmp"));
}

TEST(HostContract, SmallFilesAreReadWholeOrNotAtAll) {
  TempDir dir;
  std::unique_ptr<Host> host = makeHost();
  dir.write("x.tic", "File x.zip\n");  // 11 bytes
  EXPECT_EQ(std::optional<std::string>("File x.zip\n"),
            host->readSmallFile(dir.path("x.tic"), 11).text);
  EXPECT_EQ(std::nullopt, host->readSmallFile(dir.path("x.tic"), 10).text);
  EXPECT_EQ(std::optional<std::string>("File"),
            host->readFileStart(dir.path("x.tic"), 4).text);
  EXPECT_EQ(std::optional<std::string>("File x.zip\n"),
            host->readFileStart(dir.path("X.TIC"), 4096).text);
  EXPECT_EQ(std::nullopt, host->readSmallFile(dir.path("y.tic"), 100).text);
  EXPECT_EQ(std::nullopt, host->readFileStart(dir.path("y.tic"), 100).text);
}

}  // namespace
}  // namespace ostrel
