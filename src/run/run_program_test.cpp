#include "run/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <regex>
#include <vector>

#if defined(__GLIBC__)
#include <sys/time.h>
#endif

#include "io/replace_file.h"
#include "support/fake_host.h"

namespace ostrel {
namespace {

TEST(Banner, ShowsVersionNoticeAndTwoDigitBuildDay) {
  EXPECT_EQ("Jan 03 2000", buildDateText("Jan  3 2000"));
  EXPECT_EQ("Dec 16 2026", buildDateText("Dec 16 2026"));
  EXPECT_EQ("\nOstrel " OSTREL_VERSION
            ".NT (c) Ostrel team (Jan 03 2000)\n"
            "No warranty! Use at your own risk!\n",
            bannerText(win32Profile(), "Jan  3 2000"));
}

TEST(ProgramDirectory, CutsAfterTheLastSeparator) {
  EXPECT_EQ("C:\\FIDO\\",
            programDirectory(win32Profile(), "C:\\FIDO\\OSTREL.EXE"));
  EXPECT_EQ("/usr/local/bin/",
            programDirectory(posixProfile(), "/usr/local/bin/ostrelx"));
  EXPECT_EQ("", programDirectory(posixProfile(), "ostrelx"));
}

class RunProgramTest : public ::testing::Test {
 protected:
  int run(std::initializer_list<std::string> args) {
    std::vector<std::string> words{dir_.path("ostrelx")};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& w : words) {
      argv.push_back(w.c_str());
    }
    return runProgram(static_cast<int>(argv.size()), argv.data(),
                      posixProfile(), host_);
  }
  std::string banner() const { return bannerText(posixProfile(), __DATE__); }
  void writeControl(const std::string& extra) {
    dir_.write("ostrel.ctl",
               "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
               "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
               "LINK 2:463/52 -- 14 -- 30\n" +
                   extra);
    std::filesystem::create_directories(dir_.path("out"));
    std::filesystem::create_directories(dir_.path("pkt"));
  }
  TempDir dir_;
  FakeHost host_;
};

TEST_F(RunProgramTest, BadSwitchShowsUsage) {
  for (const char* bad : {"-x", "-", "--", "-?"}) {
    host_.console.clear();
    host_.errors.clear();
    EXPECT_EQ(1, run({bad}));
    EXPECT_EQ(banner(), host_.console);
    EXPECT_EQ(0u, host_.errors.find("\nUsage: ostrelx [config] [-n] [-L]\n"))
        << host_.errors;
  }
}

TEST_F(RunProgramTest, RunsInTheControlFilesDirectoryAndRestoresTheOldOne) {
  // The control file lives apart from the program: its relative names are
  // taken from its own directory.
  std::filesystem::create_directories(dir_.path("conf/out"));
  std::filesystem::create_directories(dir_.path("conf/pkt"));
  dir_.write("conf/ostrel.ctl",
             "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
             "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
             "LINK 2:463/52 -- 14 -- 30\nREPORT report.txt\n");
  const auto before = host_.currentDirectory();
  host_.seconds = 50;
  const std::string kSummary =
      "Summary (nokill): 1 link scanned (0 busy), 0 files would be killed "
      "(0 bytes), 0 lines would be cut, 0 requests sent (0 links paused, 0 "
      "unlinked), 0 failures";
  EXPECT_EQ(0, run({"-nokill", dir_.path("conf/ostrel.ctl")}));
  EXPECT_EQ(before, host_.currentDirectory());
  EXPECT_EQ("\n-------- Tue 01 Jan 80, " +
                std::string(posixProfile().versionText) +
                " starting.\n00:00:00 Running in NOKILL mode"
                "\n00:00:00 Scanning outbound for 2:463/52.0"
                "\n00:00:00 " +
                kSummary + "\n00:00:00 Ending. Active 1 secs.\n\n",
            dir_.read("conf/ostrel.log"));
  EXPECT_FALSE(dir_.exists("ostrel.log"));
  EXPECT_FALSE(dir_.exists("conf/report.txt"));
  EXPECT_EQ(banner() + "\n" + kSummary + "\n", host_.console);
}

TEST_F(RunProgramTest, AnArgumentStartingWithASlashIsAPath) {
  writeControl("");
  EXPECT_EQ(1, run({"/nonexistent/x.ctl", "-L"}));
  EXPECT_EQ(banner(), host_.console);
  EXPECT_EQ(
      "\nError: Can't open file /nonexistent/x.ctl \nNo such file or "
      "directory\n",
      host_.errors);
}

TEST_F(RunProgramTest, ConsoleCopyEqualsTheLog) {
  writeControl("SHOWCONFIG YES\n");
  dir_.write("ostrel.log", "earlier run\n");
  EXPECT_EQ(0, run({"-l", dir_.path("ostrel.ctl"), "second-ignored"}));
  const std::string log = dir_.read("ostrel.log");
  ASSERT_EQ(0u, log.find("earlier run\n"));
  EXPECT_EQ(banner() + log.substr(12), host_.console);
}

TEST_F(RunProgramTest, TheDumpShowsTheControlFileNotTheSwitches) {
  writeControl("SHOWCONFIG YES\n");
  EXPECT_EQ(0, run({"-l"}));
  const std::string log = dir_.read("ostrel.log");
  EXPECT_NE(std::string::npos, log.find(".SHOWCONFIG YES"));
  EXPECT_EQ(std::string::npos, log.find("CONLOG"));
}

TEST_F(RunProgramTest, FilesThatCannotBeOpenedAreFatal) {
  writeControl("REPORT missing/report.txt\n");
  EXPECT_EQ(1, run({}));
  // Named in full, with the system's reason.
  EXPECT_EQ("\nError: Can't open file " + dir_.path("missing/report.txt") +
                " \nNo such file or directory\n",
            host_.errors);
  host_.errors.clear();
  dir_.write("ostrel.ctl",
             "ADDRESS 2:463/68\nOUTBOUND o\nPKTDIR p\n"
             "LOG missing/ostrel.log\nAREAFIX a b\nALLFIX a b\n"
             "LINK 1 -- 1 -- 1\n");
  EXPECT_EQ(1, run({}));
  // The run's lock beside the log is the first file made there; the
  // directory to make is named (this host does not say whom the run acts
  // as).
  EXPECT_EQ("\nError: Can't open file " + dir_.path("missing/ostrel.log.lck") +
                " \nNo such file or directory\n"
                "The lock file is made beside the log: the log's directory " +
                dir_.path("missing") +
                " must exist and be writable by the run's user\n",
            host_.errors);
}

#if defined(__GLIBC__)
// A host whose console title is watched and whose run is stopped by Ctrl-C
// as soon as it asks.
class StoppedHost : public FakeHost {
 public:
  int titles = 0;    // saved and set
  int restored = 0;  // put back
  void saveAndSetConsoleTitle(std::string_view title) override {
    static_cast<void>(title);
    ++titles;
  }
  void restoreConsoleTitle() override { ++restored; }
  int stopRequest() override { return 2; }
};

TEST(ConsoleTitle, IsPutBackAfterCtrlCAsAfterANormalEnd) {
  TempDir dir;
  StoppedHost host;
  std::filesystem::create_directories(dir.path("out"));
  std::filesystem::create_directories(dir.path("pkt"));
  dir.write("ostrel.ctl",
            "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
            "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
            "LINK 2:463/52 -- 14 -- 30\n");
  BuildProfile profile = posixProfile();
  profile.setsConsoleTitle = true;
  const std::string program = dir.path("ostrelx");
  const char* argv[] = {program.c_str()};
  EXPECT_EQ(130, runProgram(1, argv, profile, host));
  EXPECT_NE(std::string::npos,
            dir.read("ostrel.log").find(" Interrupted by signal 2"));
  EXPECT_EQ(1, host.titles);
  EXPECT_EQ(1, host.restored);
}

// A host that holds names as the Windows one does: the command line comes
// in another code page, the bytes 0x82 and 0x90 (e acute and E acute in
// code page 437) are one letter, and a search passes over the names in
// `unholdable`, which it cannot hold.
class NationalHost : public FakeHost {
 public:
  NationalHost() {
    NameCase::Keys keys;
    for (std::size_t b = 0; b < keys.size(); ++b) {
      keys[b] = NameCase::ascii().key(static_cast<char>(b));
    }
    keys[0x90] = keys[0x82];
    case_ = NameCase(keys);
  }
  std::vector<std::string> unholdable;

  // 0xE9, e acute in code page 1252, is 0x82 in 437.
  std::string commandArgument(std::string_view arg) override {
    std::string out(arg);
    std::replace(out.begin(), out.end(), '\xE9', '\x82');
    return out;
  }
  const NameCase& nameCase() override { return case_; }
  int findFirst(const std::string& pattern, DirEntry& entry,
                int kind) override {
    const int found = FakeHost::findFirst(pattern, entry, kind);
    entry.skipped = unholdable;
    return found;
  }

 private:
  NameCase case_;
};

TEST(NationalNames, AreTakenAsTheHostHasThem) {
  TempDir dir;
  NationalHost host;
  host.unholdable = {"?lafur.txt"};
  std::filesystem::create_directories(dir.path("out"));
  std::filesystem::create_directories(dir.path("pkt"));
  std::filesystem::create_directories(dir.path("kd"));
  for (const char* name :
       {"kd/\x90tude.txt", "kd/Olafur.txt", "kd/other.txt"}) {
    dir.write(name, "old");
    const struct timeval newYear2020[2] = {{1577836800, 0}, {1577836800, 0}};
    ASSERT_EQ(0, utimes(dir.path(name).c_str(), newYear2020));
  }
  host.now.year = 2020;
  host.now.month = 3;
  dir.write("\x82t\x82.ctl",
            "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
            "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
            "LINK 2:463/52 -- 14 -- 30\nKILLDIR kd 1\n"
            "NOKILLFILE \x82tude.txt\nNOKILLFILE olafur.txt\n");
  const std::string program = dir.path("ostrelx");
  const std::string control = dir.path("\xE9t\xE9.ctl");
  const char* argv[] = {program.c_str(), control.c_str()};
  ASSERT_EQ(0, runProgram(2, argv, posixProfile(), host)) << host.errors;
  std::string log = dir.read("ostrel.log");
  log = log.substr(log.find("Scanning directory"));
  EXPECT_EQ(
      "Scanning directory kd for old files\n"
      "00:00:00 .Name without an OEM form skipped: kd/?lafur.txt\n"
      "00:00:00 .Skipping old (60 days) file kd/Olafur.txt\n"
      "00:00:00 .Removing old (60 days) file kd/other.txt\n"
      "00:00:00 .Skipping old (60 days) file kd/\x90tude.txt\n"
      "00:00:00 Summary: 1 link scanned (0 busy), 0 files killed (0 bytes), "
      "0 lines cut, 0 requests sent (0 links paused, 0 unlinked), 0 "
      "failures\n"
      "00:00:00 Ending. Active 1 secs.\n\n",
      log);
}
#endif

#if defined(__GLIBC__)
// A node on 1 March 2020 whose outbound and packet directory are there, and
// whose bundle `bundle` is from New Year's Day: two months old.
void oldBundleNode(const TempDir& dir, FakeHost& host,
                   const std::string& bundle) {
  std::filesystem::create_directories(dir.path("out"));
  std::filesystem::create_directories(dir.path("pkt"));
  dir.write(bundle, "bundle");
  const struct timeval newYear2020[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(0, utimes(dir.path(bundle).c_str(), newYear2020));
  host.now.year = 2020;
  host.now.month = 3;
}

TEST(PauseRequest, ThatCannotBeSentLeavesTheLinkUnlisted) {
  // The link is listed before its request appears; a request that then
  // cannot be published takes the link off the list again, so that the
  // next run asks once more. Without an earlier list, the list made for
  // the request is a new name, which the run must find again to remove it.
  // (the list before the run, and after it; nullptr: no list)
  const struct {
    const char* before;
    const char* after;
  } cases[] = {{"2:463/53.0 1\n", "2:463/53.0 1\n"}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before != nullptr ? "a list before" : "no list before");
    TempDir dir;
    TestHost host;
    host.fail("publishFile", "pkt");
    oldBundleNode(dir, host, "old.mo0");
    dir.write("out/01cf0034.flo", "^" + dir.path("old.mo0") + "\n");
    if (c.before != nullptr) {
      dir.write("echo.lst", c.before);
    }
    dir.write("ostrel.ctl",
              "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
              "ECHOLIST echo.lst\nAREAFIX Areafix %PAUSE\n"
              "ALLFIX Allfix %PAUSE\nLINK 2:463/52 pw 14 - 30\n"
              "LINK 2:463/53 pw 14 - 30\n");
    const std::string program = dir.path("ostrelx");
    const char* argv[] = {program.c_str()};
    // A request that could not be sent is a failure of the run.
    ASSERT_EQ(2, runProgram(1, argv, posixProfile(), host));
    EXPECT_EQ(
        "ostrelx: 1 operation failed; see " + dir.path("ostrel.log") + "\n",
        host.errors);
    if (c.after != nullptr) {
      EXPECT_EQ(c.after, dir.read("echo.lst"));
    } else {
      EXPECT_FALSE(dir.exists("echo.lst")) << dir.read("echo.lst");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path("pkt")));
    const std::string log = dir.read("ostrel.log");
    EXPECT_NE(std::string::npos, log.find(".Can't create packet in pkt/"))
        << log;
  }
}
#endif

#if defined(__GLIBC__)
TEST(FullDisk, AReportThatCannotBeWrittenIsSaidAndKept) {
  // (the file that fills up, the bytes it takes first, what the log says)
  const struct {
    const char* full;
    std::size_t room;
    const char* said;
  } cases[] = {
      {"report.txt", 0, ".Error writing report.txt"},
      {"killed.txt", 0, ".Error writing killed.txt"},
      {"killed.$$$", 0, ".Error writing killed.$$$"},
      // Full in the middle: the reason is the write's, not whatever the
      // close met later.
      {"report.txt", 10, ".Error writing report.txt"},
      {"killed.txt", 10, ".Error writing killed.txt"},
      {"killed.$$$", 10, ".Error writing killed.$$$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.full) + " after " + std::to_string(c.room));
    TempDir dir;
    TestHost host;
    host.fillDisk(c.full, c.room);
    oldBundleNode(dir, host, "old.mo0");
    dir.write("out/01cf0034.flo", "^" + dir.path("old.mo0") + "\n");
    dir.write("ostrel.ctl",
              "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
              "REPORT report.txt\nKILLEDINFO killed.txt\n"
              "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
              "LINK N2:463/52 pw 14 - 30\n");
    const std::string program = dir.path("ostrelx");
    const char* argv[] = {program.c_str()};
    EXPECT_EQ(2, runProgram(1, argv, posixProfile(), host));
    const std::string log = dir.read("ostrel.log");
    EXPECT_NE(std::string::npos, log.find(std::string(c.said) + "\n")) << log;
    EXPECT_NE(std::string::npos, log.find("..No space left on device\n"))
        << log;
    EXPECT_EQ(
        "ostrelx: 1 operation failed; see " + dir.path("ostrel.log") + "\n",
        host.errors);
    if (std::string(c.full) == "killed.$$$") {
      // Half a record is never sent, nor left.
      EXPECT_EQ(std::string::npos, log.find("Files for you were killed"));
      EXPECT_FALSE(dir.exists("killed.$$$"));
    } else {
      // Not removed as empty: it is not what the run wrote.
      EXPECT_TRUE(dir.exists(c.full));
    }
  }
}

TEST(FullDisk, ALogThatCannotBeWrittenEndsTheRunWithTheFailureStatus) {
  TempDir dir;
  TestHost host;
  host.fillDisk("ostrel.log");
  oldBundleNode(dir, host, "old.mo0");
  dir.write("ostrel.ctl",
            "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
            "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
            "LINK 2:463/52 pw 14 - 30\n");
  const std::string program = dir.path("ostrelx");
  const char* argv[] = {program.c_str()};
  EXPECT_EQ(2, runProgram(1, argv, posixProfile(), host));
  EXPECT_EQ("ostrelx: the log " + dir.path("ostrel.log") +
                " could not be written whole\n",
            host.errors);
}
#endif

#if defined(__GLIBC__)
TEST(ReadError, LeavesTheFlowFileWholeAndSaysSo) {
  // An old bundle first, so that the link is cleaned; then many entries,
  // of which a read error loses the second half.
  std::string flow = "^out/00000001.mo0\n";
  for (int i = 0; i < 30000; ++i) {
    flow += "/files/f" + std::to_string(i) + ".zip\n";
  }
  for (const char* flags : {"", "S"}) {
    SCOPED_TRACE(flags);
    TempDir dir;
    TestHost host;
    host.breakReads("01cf0034.flo", flow.size() / 2);
    oldBundleNode(dir, host, "out/00000001.mo0");
    dir.write("out/01cf0034.flo", flow);
    dir.write("ostrel.ctl",
              "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
              "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\nLINK " +
                  std::string(flags) + "2:463/52 - 14 - 30\n");
    const std::string program = dir.path("ostrelx");
    const char* argv[] = {program.c_str()};
    ASSERT_EQ(2, runProgram(1, argv, posixProfile(), host));
    EXPECT_EQ(flow, dir.read("out/01cf0034.flo"));
    EXPECT_FALSE(dir.exists("out/01cf0034.f$$"));
    EXPECT_FALSE(dir.exists("out/01cf0034.fl$"));
    EXPECT_NE(std::string::npos,
              dir.read("ostrel.log").find(".Error reading out/01cf0034.flo"));
    EXPECT_FALSE(dir.exists("out/00000001.mo0"));  // killed before the error
  }
}

TEST(Nokill, WritesNoCopyOfAFlowFileItOnlyReads) {
  // More than a rebuild holds in memory: a kill run writes its copy as it
  // goes. A nokill run, which changes nothing, makes no copy at all.
  std::string flow = "^out/00000001.mo0\n";
  while (flow.size() <= RebuiltFile::kHeldBytes) {
    flow += "/files/" + std::string(200, 'f') + std::to_string(flow.size()) +
            ".zip\n";
  }
  TempDir dir;
  TestHost host;
  oldBundleNode(dir, host, "out/00000001.mo0");
  dir.write("out/01cf0034.flo", flow);
  dir.write("ostrel.ctl",
            "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
            "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
            "LINK 2:463/52 - 14 - 30\n");
  const std::string program = dir.path("ostrelx");
  const char* argv[] = {program.c_str(), "-n"};
  ASSERT_EQ(0, runProgram(2, argv, posixProfile(), host));
  EXPECT_EQ(std::vector<std::string>{}, host.created);
  EXPECT_EQ(flow, dir.read("out/01cf0034.flo"));
  EXPECT_NE(
      std::string::npos,
      dir.read("ostrel.log").find("..Storing  old echo out/00000001.mo0"));
}

// Flags, copies, box lists and killed records anywhere below `root`.
std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = file.path().filename().string();
    for (const char* tail : {".bsy", ".csy", "$", ".1lo"}) {
      const std::size_t at = name.size() - std::strlen(tail);
      if (name.size() >= std::strlen(tail) && name.compare(at, -1, tail) == 0) {
        found.push_back(file.path().string());
      }
    }
  }
  return found;
}

TEST(OutOfMemory, DropsTheCopyAndFreesTheLinkAsAReadErrorDoes) {
  // The first link runs out of memory where each case says; the second
  // is cleaned all the same. The first one's files deleted before stay
  // deleted, as after a read error.
  const std::string flow =
      "/files/a.zip\n^out/00000001.mo0\n^out/boom.mo0\n/files/b.zip\n";
  const struct {
    const char* what;
    const char* call;
    const char* match;
    const char* flags;
    bool boxes;          // BOXES set: box 1 holds an old "boom.mo0"
    const char* before;  // in the log line before the one that says so
    std::string flowAfter;
    const char* stays;  // the file whose deletion ran out of memory
  } cases[] = {
      {"finding what is old", "findFirst", "boom", "N", false,
       ".Found old echo", flow, "out/boom.mo0"},
      {"cleaning the flow file", "deleteFile", "boom", "N", false,
       "..Deleting old echo out/boom.mo0", flow, "out/boom.mo0"},
      {"ordering the flow file", "renameFile", "01cf0034.flo", "NS", false,
       "Scanning outbound for 2:463/52.0", flow, "out/boom.mo0"},
      {"cleaning a file box", "deleteFile", "020EF01K.00/boom", "N", true,
       "..Deleting old echo boxes/020EF01K.00/boom.mo0",
       "/files/a.zip\n/files/b.zip\n", "boxes/020EF01K.00/boom.mo0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TestHost host;
    oldBundleNode(dir, host, "out/00000001.mo0");
    for (const char* old :
         {"out/boom.mo0", "out/00000002.mo0", "boxes/020EF01K.00/boom.mo0"}) {
      std::filesystem::create_directories(
          std::filesystem::path(dir.path(old)).parent_path());
      dir.write(old, "bundle");
      const struct timeval newYear2020[2] = {{1577836800, 0}, {1577836800, 0}};
      ASSERT_EQ(0, utimes(dir.path(old).c_str(), newYear2020));
    }
    dir.write("out/01cf0034.flo", flow);
    dir.write("out/01cf0035.flo", "^out/00000002.mo0\n");
    // With a kill report, the first link's killed record is open when it
    // runs out: the next link's entries must not go into it.
    dir.write("ostrel.ctl",
              "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
              "KILLEDINFO killedinfo.txt\n"
              "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n" +
                  std::string(c.boxes ? "BOXES boxes\n" : "") + "LINK " +
                  c.flags + "2:463/52 - 14 - 30\nLINK 2:463/53 - 14 - 30\n");
    host.runOutOfMemory(c.call, c.match);
    const std::string program = dir.path("ostrelx");
    const char* argv[] = {program.c_str()};
    // A link that could not be cleaned is a failure of the run.
    ASSERT_EQ(2, runProgram(1, argv, posixProfile(), host));
    EXPECT_EQ(c.flowAfter, dir.read("out/01cf0034.flo"));
    EXPECT_TRUE(dir.exists(c.stays));
    EXPECT_EQ(std::vector<std::string>{}, leftovers(dir.root()));
    EXPECT_FALSE(dir.exists("killed.$$$"));
    // Nor is the link told half of what it lost.
    EXPECT_TRUE(!std::filesystem::exists(dir.path("pkt")) ||
                std::filesystem::is_empty(dir.path("pkt")));
    const std::string log = dir.read("ostrel.log");
    const std::size_t said =
        log.find(".Out of memory, link skipped: 2:463/52.0\n");
    ASSERT_NE(std::string::npos, said) << log;
    const std::size_t lineBefore = log.rfind('\n', log.rfind('\n', said) - 1);
    EXPECT_NE(std::string::npos,
              log.substr(lineBefore, said - lineBefore).find(c.before))
        << log;
    EXPECT_NE(std::string::npos, log.find("Scanning outbound for 2:463/53.0"));
    EXPECT_FALSE(dir.exists("out/00000002.mo0"));  // the next link cleaned
  }
}
#endif

#if !defined(_WIN32)
// What the attic cannot take is said, with the reason, and fails the run:
// a kill report whose copy cannot be made there, a bundle whose journal
// record cannot reach the disk (deleted then, as without an attic).
TEST(Attic, WhatItCannotTakeIsSaidWithItsReason) {
  // (the call that fails, the path it fails for, what the log says)
  const struct {
    const char* call;
    const char* match;
    const char* said;
  } cases[] = {
      {"createFile", "attic/", " Can't create attic/"},
      {"syncFile", "", "...Can't move to the attic, deleting: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    TempDir dir;
    TestHost host;
    oldBundleNode(dir, host, "old.mo0");
    std::filesystem::create_directories(dir.path("attic"));
    dir.write("out/01cf0034.flo", "^" + dir.path("old.mo0") + "\n");
    dir.write("ostrel.ctl",
              "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
              "KILLEDINFO killed.txt\nATTIC attic 14\n"
              "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
              "LINK 2:463/52 - 14 - 30\n");
    host.fail(c.call, c.match, ENOSPC);
    const std::string program = dir.path("ostrelx");
    const char* argv[] = {program.c_str()};
    EXPECT_EQ(2, runProgram(1, argv, posixProfile(), host));
    const std::string log = dir.read("ostrel.log");
    const std::size_t at = log.find(c.said);
    ASSERT_NE(std::string::npos, at) << log;
    EXPECT_NE(std::string::npos,
              log.find(std::strerror(ENOSPC), at + std::strlen(c.said)))
        << log;
    EXPECT_FALSE(dir.exists("old.mo0"));  // never kept where it was
  }
}
#endif

#if !defined(_WIN32)
// A nokill run asks the host for no change but its own: the links' flags
// and box lists, made and removed again, its log, lock and reports, and
// the housekeeping, which runs in every mode. No bundle, flow file,
// netmail, box file, packet, pause list, flag file or attic is touched,
// however much a kill run would kill.
TEST(Nokill, AsksTheHostOnlyForItsOwnChanges) {
  TempDir dir;
  TestHost host;
  oldBundleNode(dir, host, "old.mo0");
  dir.write("out/01cf0034.flo", "^" + dir.path("old.mo0") + "\n");
  dir.write("out/01cf0034.out", "netmail");
  std::filesystem::create_directories(dir.path("boxes/020EF01K.00"));
  dir.write("boxes/020EF01K.00/0001abcd.we0", "boxed");
  std::filesystem::create_directories(dir.path("attic"));
  std::filesystem::create_directories(dir.path("bad"));
  dir.write("bad/old.pkt", "x");
  const struct timeval old[2] = {{1577836800, 0}, {1577836800, 0}};
  for (const char* name :
       {"out/01cf0034.out", "boxes/020EF01K.00/0001abcd.we0", "bad/old.pkt"}) {
    ASSERT_EQ(0, utimes(dir.path(name).c_str(), old));
  }
  dir.write("ostrel.ctl",
            "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
            "REPORT report.txt\nKILLEDINFO killed.txt\nFLAG ostrel.flg\n"
            "ECHOLIST echo.lst\nKILLDIR bad 30\nBOXES boxes\nATTIC attic 14\n"
            "STATUSFILE status.json\n"
            "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
            "LINK N2:463/52 pw 14 - 30 7\n");
  const std::string program = dir.path("ostrelx");
  const char* argv[] = {program.c_str(), "-n"};
  EXPECT_EQ(0, runProgram(2, argv, posixProfile(), host));
  // "<call> [<mode>] <path>": the path is the last word.
  const std::regex own(
      R"(.*\.(bsy|csy|[1-9]lo)|(.*/)?(ostrel\.log(\.lck)?|report\.txt|)"
      R"(killed\.txt|status\.json|status\.jso\$|bad/old\.pkt))");
  for (const std::string& change : host.changes) {
    EXPECT_TRUE(std::regex_match(change.substr(change.rfind(' ') + 1), own))
        << change;
  }
  EXPECT_TRUE(dir.exists("old.mo0"));
  EXPECT_TRUE(dir.exists("out/01cf0034.flo"));
  EXPECT_TRUE(dir.exists("out/01cf0034.out"));
  EXPECT_TRUE(dir.exists("boxes/020EF01K.00/0001abcd.we0"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("attic")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("pkt")));
  EXPECT_FALSE(dir.exists("echo.lst"));
  EXPECT_FALSE(dir.exists("ostrel.flg"));
  // The housekeeping ran, as in every mode.
  EXPECT_FALSE(dir.exists("bad/old.pkt"));
}
#endif

#if !defined(_WIN32)
// A preview asks the host for no change at all: nothing is created,
// written, renamed, published, deleted or locked, whatever the kill run
// it shows would do (a bundle and its flow file deleted, a pause request
// written, its list and flag made, a directory cleaned), and it tells
// each of those changes as a "would" line instead.
TEST(Preview, AsksTheHostForNoChangeAndTellsEach) {
  TempDir dir;
  TestHost host;
  oldBundleNode(dir, host, "old.mo0");
  dir.write("out/01cf0034.flo", "^" + dir.path("old.mo0") + "\n");
  std::filesystem::create_directories(dir.path("bad"));
  dir.write("bad/old.pkt", "x");
  const struct timeval old[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(0, utimes(dir.path("bad/old.pkt").c_str(), old));
  dir.write("ostrel.ctl",
            "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
            "REPORT report.txt\nKILLEDINFO killed.txt\nFLAG ostrel.flg\n"
            "ECHOLIST echo.lst\nKILLDIR bad 30\n"
            "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
            "LINK N2:463/52 pw 14 - 30\n");
  const std::string program = dir.path("ostrelx");
  const char* argv[] = {program.c_str(), "--preview"};
  EXPECT_EQ(0, runProgram(2, argv, posixProfile(), host));
  EXPECT_EQ(std::vector<std::string>{}, host.changes);
  EXPECT_EQ(std::vector<std::string>{}, host.created);
  for (const char* would :
       {"...would delete " /* the bundle */, "would delete out/01cf0034.flo",
        "would write packet pkt/", "would create echo.lst",
        "would create ostrel.flg", "would write report.txt",
        "would delete bad/old.pkt"}) {
    EXPECT_NE(std::string::npos, host.console.find(would)) << would << "\n"
                                                           << host.console;
  }
  EXPECT_FALSE(dir.exists("ostrel.log"));
  EXPECT_TRUE(dir.exists("old.mo0"));
  EXPECT_TRUE(dir.exists("out/01cf0034.flo"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("pkt")));
}
#endif

}  // namespace
}  // namespace ostrel
