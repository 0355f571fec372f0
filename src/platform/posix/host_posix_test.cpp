// The POSIX host's contract: searches, case-insensitive look-ups, exclusive
// creation and time stamps, on a real temporary directory.

#include "platform/posix/host_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/calendar.h"
#include "platform/dates.h"
#include "platform/host.h"
#include "support/fake_host.h"

namespace ostrel {
namespace {

std::vector<std::string> search(Host& host, const std::string& pattern,
                                int kind) {
  std::vector<std::string> names;
  DirEntry entry;
  for (int r = host.findFirst(pattern, entry, kind); r == 0;
       r = host.findNext(entry)) {
    names.push_back(entry.name);
  }
  host.findClose(entry);
  return names;
}

TEST(PosixHost, SearchesFilesAndDirectoriesByKind) {
  TempDir dir;
  auto host = makeHost();
  dir.write("b.flo", "x");
  dir.write("A.FLO", "xy");
  ASSERT_TRUE(host->makeDirectory(dir.path("sub.flo")).ok());
  EXPECT_EQ((std::vector<std::string>{"A.FLO", "b.flo"}),
            search(*host, dir.path("*.flo"), kSearchFiles));
  EXPECT_EQ((std::vector<std::string>{".", "..", "A.FLO", "b.flo", "sub.flo"}),
            search(*host, dir.path("*.*"), kSearchDirectories));
  EXPECT_TRUE(search(*host, dir.path("sub.flo/*.*"), kSearchFiles).empty());
  EXPECT_TRUE(search(*host, dir.path("missing/*.*"), kSearchFiles).empty());
  DirEntry entry;
  EXPECT_NE(0, host->findNext(entry));  // never started: safe
}

TEST(PosixHost, LooksNamesUpWithoutRegardToCase) {
  TempDir dir;
  // Files appear behind the host's back here: it must ask every time.
  auto host = makeHostCheckingEveryLookUp();
  ASSERT_TRUE(host->makeDirectory(dir.path("01CF0034.PNT")).ok());
  dir.write("01CF0034.PNT/0000000A.FLO", "^x\n");
  EXPECT_EQ((std::vector<std::string>{"0000000A.FLO"}),
            search(*host, dir.path("01cf0034.pnt/0000000a.flo"), kSearchFiles));
  std::FILE* in =
      host->openFile(dir.path("01cf0034.pnt/0000000a.flo"), "r").file;
  ASSERT_NE(nullptr, in);
  std::fclose(in);
  // Exclusive creation fails for a name that exists in another case.
  EXPECT_FALSE(
      host->createExclusive(dir.path("01cf0034.pnt/0000000a.flo")).ok());
  EXPECT_TRUE(
      host->createExclusive(dir.path("01cf0034.pnt/0000000a.bsy")).ok());
  EXPECT_FALSE(
      host->createExclusive(dir.path("01cf0034.pnt/0000000a.bsy")).ok());
  // Rename replaces the existing name, whatever its case.
  dir.write("01CF0034.PNT/new", "^y\n");
  EXPECT_TRUE(host->renameFile(dir.path("01cf0034.pnt/NEW"),
                               dir.path("01cf0034.pnt/0000000a.flo"))
                  .ok());
  EXPECT_EQ("^y\n", dir.read("01CF0034.PNT/0000000A.FLO"));
  EXPECT_TRUE(host->deleteFile(dir.path("01cf0034.pnt/0000000a.flo")).ok());
  EXPECT_FALSE(dir.exists("01CF0034.PNT/0000000A.FLO"));
  EXPECT_EQ(PathKind::kNone, host->pathKind(std::string("a\0b", 3)));
}

TEST(PosixHost, AFileRenamedToANewNameIsFoundAtOnce) {
  // The listing of the directory is read and trusted first; the rename is
  // the run's own change, so the listing must learn the new name.
  TempDir dir;
  auto host = makeHost();
  ASSERT_TRUE(host->makeDirectory(dir.path("out")).ok());
  dir.write("out/echo.ls$", "2:463/52.0 1\n");
  EXPECT_EQ((std::vector<std::string>{"echo.ls$"}),
            search(*host, dir.path("out/*.*"), kSearchFiles));
  ASSERT_TRUE(
      host->renameFile(dir.path("out/echo.ls$"), dir.path("out/ECHO.LST"))
          .ok());
  EXPECT_TRUE(host->mightExist(dir.path("out/echo.lst")));
  EXPECT_EQ(PathKind::kFile, host->pathKind(dir.path("out/echo.lst")));
  EXPECT_EQ((std::vector<std::string>{"ECHO.LST"}),
            search(*host, dir.path("out/*.*"), kSearchFiles));
  EXPECT_TRUE(host->deleteFile(dir.path("out/echo.lst")).ok());
  EXPECT_FALSE(dir.exists("out/ECHO.LST"));
}

TEST(PosixHost, BelievesARecentListingOnlyForOtherCases) {
  TempDir dir;
  auto host = makeHost();
  ASSERT_TRUE(host->makeDirectory(dir.path("out")).ok());
  dir.write("out/00000001.FLO", "x");
  EXPECT_EQ(PathKind::kFile, host->pathKind(dir.path("out/00000001.flo")));
  // Made behind its back right after the listing was read: an exact name
  // is still asked of the system, and never made a second time.
  dir.write("out/00000002.flo", "x");
  EXPECT_EQ(PathKind::kFile, host->pathKind(dir.path("out/00000002.flo")));
  dir.write("out/00000003.bsy", "");
  EXPECT_FALSE(host->createExclusive(dir.path("out/00000003.bsy")).ok());
  // Its own changes are known in every case at once.
  EXPECT_TRUE(host->createExclusive(dir.path("out/00000004.BSY")).ok());
  EXPECT_FALSE(host->createExclusive(dir.path("out/00000004.bsy")).ok());
  std::FILE* copy = host->openFile(dir.path("out/00000001.F$$"), "w").file;
  ASSERT_NE(nullptr, copy);
  std::fclose(copy);
  EXPECT_TRUE(host->renameFile(dir.path("out/00000001.f$$"),
                               dir.path("out/00000001.flo"))
                  .ok());
  EXPECT_FALSE(dir.exists("out/00000001.F$$"));
  EXPECT_EQ("", dir.read("out/00000001.FLO"));
  EXPECT_TRUE(host->deleteFile(dir.path("out/00000001.flo")).ok());
  EXPECT_EQ(PathKind::kNone, host->pathKind(dir.path("out/00000001.FLO")));
  // A directory found missing stays missing only until we make it.
  EXPECT_EQ(PathKind::kNone, host->pathKind(dir.path("out/sub/x")));
  ASSERT_TRUE(host->makeDirectory(dir.path("out/SUB")).ok());
  std::FILE* made = host->openFile(dir.path("out/sub/x"), "w").file;
  ASSERT_NE(nullptr, made);
  std::fclose(made);
  EXPECT_TRUE(dir.exists("out/SUB/x"));
  // ... or move a directory to its name.
  EXPECT_EQ(PathKind::kNone, host->pathKind(dir.path("out/moved/x")));
  EXPECT_TRUE(
      host->renameFile(dir.path("out/sub"), dir.path("out/moved")).ok());
  EXPECT_EQ(PathKind::kFile, host->pathKind(dir.path("out/moved/X")));
}

TEST(PosixHost, BigDirectoriesAreLookedUpLikeSmallOnes) {
  TempDir dir;
  auto host = makeHost();
  ASSERT_TRUE(host->makeDirectory(dir.path("out")).ok());
  for (int i = 0; i < 2100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "out/%08X.MO0", i);
    dir.write(name, "");
  }
  dir.write("out/0000abcd.FLO", "x");
  dir.write("out/0000ABCD.flo", "xy");
  EXPECT_EQ(PathKind::kNone, host->pathKind(dir.path("out/nothing.flo")));
  // Another case: the first such name in sorted order.
  EXPECT_EQ((std::vector<std::string>{"0000ABCD.flo"}),
            search(*host, dir.path("out/0000Abcd.Flo"), kSearchFiles));
  EXPECT_EQ((std::vector<std::string>{"0000ABCD.flo", "0000abcd.FLO"}),
            search(*host, dir.path("out/*.flo"), kSearchFiles));
  EXPECT_FALSE(host->createExclusive(dir.path("out/00000001.mo0")).ok());
  EXPECT_TRUE(host->createExclusive(dir.path("out/0000abcd.bsy")).ok());
  EXPECT_FALSE(host->mightExist(dir.path("out/0000abcd.csy")));
  EXPECT_TRUE(host->mightExist(dir.path("out/0000ABCD.BSY")));
  EXPECT_TRUE(host->deleteFile(dir.path("out/0000ABCD.BSY")).ok());
  EXPECT_FALSE(host->mightExist(dir.path("out/0000abcd.bsy")));
  EXPECT_TRUE(host->createExclusive(dir.path("out/0000abcd.bsy")).ok());
}

TEST(PosixHost, ASearchGoesOnThroughChangesToItsDirectory) {
  TempDir dir;
  auto host = makeHost();
  ASSERT_TRUE(host->makeDirectory(dir.path("box")).ok());
  for (const char* name : {"b.zip", "B.tic", "a.mo0", "c.mo0", "d.mo0"}) {
    dir.write(std::string("box/") + name, "x");
  }
  // The directory's listing is read for a name in another case; our own
  // changes since are written into it.
  EXPECT_EQ(PathKind::kFile, host->pathKind(dir.path("box/A.MO0")));
  EXPECT_TRUE(host->createExclusive(dir.path("box/bb.zip")).ok());
  EXPECT_TRUE(host->deleteFile(dir.path("box/c.mo0")).ok());
  const std::vector<std::string> all{"B.tic", "a.mo0", "b.zip", "bb.zip",
                                     "d.mo0"};
  EXPECT_EQ(all, search(*host, dir.path("box/*.*"), kSearchFiles));
  DirEntry entry;
  ASSERT_EQ(0, host->findFirst(dir.path("box/*.*"), entry, kSearchFiles));
  EXPECT_EQ("B.tic", entry.name);
  // Another program changes the directory: the listing the search began
  // with is dropped and read again. A name removed meanwhile is passed
  // over, one made meanwhile is not in the search.
  dir.write("box/0.new", "");
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, dir.path("box").c_str(), past, 0));
  EXPECT_TRUE(host->deleteFile(dir.path("box/a.mo0")).ok());
  EXPECT_EQ(PathKind::kFile, host->pathKind(dir.path("box/0.NEW")));
  std::vector<std::string> rest;
  while (host->findNext(entry) == 0) {
    rest.push_back(entry.name);
  }
  host->findClose(entry);
  EXPECT_EQ((std::vector<std::string>{"b.zip", "bb.zip", "d.mo0"}), rest);
  EXPECT_EQ(
      (std::vector<std::string>{"0.new", "B.tic", "b.zip", "bb.zip", "d.mo0"}),
      search(*host, dir.path("box/*.*"), kSearchFiles));
}

TEST(PosixHost, ReadsSmallFilesWholeAndTheStartOfOthers) {
  TempDir dir;
  auto host = makeHost();
  const std::string big(70000, 'x');
  dir.write("A.TIC", "File a.zip\r\n");
  dir.write("big.tic", big);
  dir.write("empty.tic", "");
  EXPECT_EQ("File a.zip\r\n", host->readSmallFile(dir.path("a.tic"), 100).text);
  EXPECT_EQ(std::nullopt, host->readSmallFile(dir.path("a.tic"), 11).text);
  EXPECT_EQ("File a.zip\r\n", host->readSmallFile(dir.path("A.TIC"), 12).text);
  EXPECT_EQ(big, host->readSmallFile(dir.path("big.tic"), big.size()).text);
  EXPECT_EQ(std::nullopt, host->readSmallFile(dir.path("big.tic"), 65536).text);
  EXPECT_EQ("", host->readSmallFile(dir.path("empty.tic"), 10).text);
  EXPECT_EQ(std::nullopt, host->readSmallFile(dir.path("none.tic"), 10).text);
  // The start of a file, for a line near its top.
  EXPECT_EQ("File", host->readFileStart(dir.path("a.tic"), 4).text);
  EXPECT_EQ(big.substr(0, 4096),
            host->readFileStart(dir.path("big.tic"), 4096).text);
  EXPECT_EQ(std::nullopt, host->readFileStart(dir.path("none.tic"), 10).text);
}

TEST(PosixHost, ReportsLocalDosTimeStampsAndAges) {
  TempDir dir;
  auto host = makeHost();
  dir.write("f", "12345");
  std::tm noon{};
  noon.tm_year = 2000 - 1900;
  noon.tm_mon = 0;
  noon.tm_mday = 3;
  noon.tm_hour = 23;
  noon.tm_min = 59;
  noon.tm_sec = 58;
  noon.tm_isdst = -1;
  const utimbuf times{std::mktime(&noon), std::mktime(&noon)};
  ASSERT_EQ(0, utime(dir.path("f").c_str(), &times));
  DirEntry entry;
  ASSERT_EQ(0, host->findFirst(dir.path("f"), entry, kSearchFiles));
  EXPECT_EQ(5u, entry.size);
  EXPECT_EQ(2000, dosYear(entry.date));
  EXPECT_EQ(1, dosMonth(entry.date));
  EXPECT_EQ(3, dosDay(entry.date));
  EXPECT_EQ(23, dosHour(entry.time));
  const std::int32_t day = dayNumber(3, 1, 2000);
  EXPECT_EQ(0, fileAgeDays(entry, day));
  EXPECT_EQ(1, fileAgeDays(entry, day + 1));
  EXPECT_EQ(-1, fileAgeDays(entry, day - 1));
  EXPECT_EQ(9, fileAgeHours(entry, day + 1, 8));
  EXPECT_EQ(1, fileAgeHours(entry, day + 1, 0));
  EXPECT_EQ(0, fileAgeHours(entry, day, 22));
  EXPECT_EQ(0, fileAgeHours(entry, day - 1, 23));
}

TEST(PosixHost, RunLockIsAFileOfTheRunsOwnNeverALink) {
  TempDir dir;
  std::unique_ptr<Host> host = makeHost();
  // Made when missing, readable by the run's user alone: whoever can open
  // the file can hold the lock.
  ASSERT_EQ(LockResult::kHeld,
            host->lockRun(dir.path("ostrel.log.lck")).result);
  struct stat st {};
  ASSERT_EQ(0, lstat(dir.path("ostrel.log.lck").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  host->unlockRun();
  // A planted link or FIFO is never locked, nor its target made.
  ASSERT_EQ(0,
            symlink(dir.path("target").c_str(), dir.path("link.lck").c_str()));
  const LockAttempt viaLink = host->lockRun(dir.path("link.lck"));
  EXPECT_EQ(LockResult::kCannotTake, viaLink.result);
  EXPECT_FALSE(viaLink.status.reason().empty());
  EXPECT_FALSE(dir.exists("target"));
  ASSERT_EQ(0, mkfifo(dir.path("fifo.lck").c_str(), 0600));
  const LockAttempt onFifo = host->lockRun(dir.path("fifo.lck"));
  EXPECT_EQ(LockResult::kCannotTake, onFifo.result);
  EXPECT_EQ("not a regular file", onFifo.status.reason());
}

// Every call that fails says why in its own result: a missing file, a
// taken name and a refusal each keep their reason, whatever is called
// between the failure and the reading of it.
TEST(PosixHost, AFailureCarriesItsOwnReason) {
  TempDir dir;
  std::unique_ptr<Host> host = makeHost();
  dir.write("taken.bsy", "");
  ASSERT_EQ(0, mkfifo(dir.path("fifo.flo").c_str(), 0600));
  const HostStatus gone = host->deleteFile(dir.path("none.mo0"));
  const HostStatus taken = host->createExclusive(dir.path("TAKEN.BSY"));
  const OpenedFile fifo = host->openFile(dir.path("fifo.flo"), "r");
  const HostStatus noDir = host->makeDirectory(dir.path("no/such/dir"));
  const ReadText missing = host->readSmallFile(dir.path("none.tic"), 100);
  // (what was done, whether the name was taken, missing, the reason)
  const struct {
    const char* what;
    const HostStatus& status;
    bool taken;
    bool missing;
    std::string reason;
  } cases[] = {
      {"deleted a missing file", gone, false, true, std::strerror(ENOENT)},
      {"made a name taken in another case", taken, true, false, ""},
      {"opened a FIFO", fifo.status, false, false, "not a regular file"},
      {"made a directory below a missing one", noDir, false, true,
       std::strerror(ENOENT)},
      {"read a missing file", missing.status, false, true,
       std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.taken, c.status.taken());
    EXPECT_EQ(c.missing, c.status.missing());
    EXPECT_EQ(c.reason, c.status.reason());
  }
  EXPECT_EQ(nullptr, fifo.file);
  EXPECT_FALSE(missing.text);
  // A text bigger than asked for is no failure.
  dir.write("big.tic", "0123456789");
  const ReadText big = host->readSmallFile(dir.path("big.tic"), 4);
  EXPECT_FALSE(big.text);
  EXPECT_TRUE(big.status.ok());
}

// A file a preview deleted stays gone for a search of its directory, also
// when another search (a look-up of one name elsewhere) runs inside it.
TEST(PreviewHost, EachSearchSkipsWhatThePreviewDeleted) {
  TempDir dir;
  std::unique_ptr<Host> real = makeHost();
  std::unique_ptr<Host> preview = makePreviewHost(*real);
  std::filesystem::create_directories(dir.path("box"));
  std::filesystem::create_directories(dir.path("other"));
  for (const char* name : {"box/a.mo0", "box/b.mo0", "box/c.mo0", "other/x"}) {
    dir.write(name, "x");
  }
  ASSERT_TRUE(preview->deleteFile(dir.path("box/b.mo0")).ok());
  EXPECT_TRUE(dir.exists("box/b.mo0"));
  std::vector<std::string> names;
  DirEntry entry;
  for (int found = preview->findFirst(dir.path("box/*.*"), entry, kSearchFiles);
       found == 0; found = preview->findNext(entry)) {
    names.push_back(entry.name);
    DirEntry inner;
    EXPECT_EQ(0, preview->findFirst(dir.path("other/x"), inner, kSearchFiles));
    preview->findClose(inner);
  }
  preview->findClose(entry);
  EXPECT_EQ((std::vector<std::string>{"a.mo0", "c.mo0"}), names);
}

}  // namespace
}  // namespace ostrel
