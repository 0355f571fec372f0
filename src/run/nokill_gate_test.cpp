#include "run/nokill_gate.h"

#include <gtest/gtest.h>

#include "config/loader.h"
#include "support/fake_host.h"

namespace ostrel {
namespace {

// What a nokill run may change passes; whatever it found is refused, with
// the reason, and never reaches the host.
TEST(NokillGate, PassesTheRunsOwnChangesAndRefusesTheRest) {
  TempDir dir;
  TestHost host;
  Settings settings;
  ASSERT_FALSE(parseControlText(
      posixProfile(),
      "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG log/ostrel.log\n"
      "REPORT log/report.txt\nECHOLIST echo.lst\nKILLDIR bad 30\n"
      "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\nLINK 2:463/52 - 14 - 30\n",
      settings));
  NokillGate gate(host, posixProfile(), settings, "log/killed.$$$");
  // (call, path, passes)
  const struct {
    const char* call;
    const char* path;
    bool passes;
  } cases[] = {
      {"deleteFile", "out/0001abcd.mo0", false},
      {"deleteFile", "out/01cf0034.flo", false},
      {"deleteFile", "out/01cf0034.bsy", true},
      {"deleteFile", "out/01CF0034.CSY", true},
      {"deleteFile", "out/01cf0034.3lo", true},
      {"deleteFile", "bad/old.pkt", true},
      {"deleteFile", "bad/sub/old.pkt", false},
      {"deleteFile", "log/report.txt", true},
      {"deleteFile", "log/killed.$$$", true},
      {"renameFile", "echo.lst", true},
      {"renameFile", "out/01cf0034.flo", false},
      {"publishFile", "pkt/00000001.pkt", false},
      {"createExclusive", "ostrel.flg", false},
      {"moveFile", "attic/0001abcd.mo0", false},
      {"removeDirectory", "out/01cf0044.pnt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.path);
    host.changes.clear();
    const std::string call = c.call;
    HostStatus status;
    if (call == "deleteFile") {
      status = gate.deleteFile(c.path);
    } else if (call == "renameFile") {
      status = gate.renameFile("x$", c.path);
    } else if (call == "publishFile") {
      status = gate.publishFile("x.tmp", c.path);
    } else if (call == "createExclusive") {
      status = gate.createExclusive(c.path);
    } else if (call == "moveFile") {
      status = gate.moveFile("out/0001abcd.mo0", c.path);
    } else {
      status = gate.removeDirectory(c.path);
    }
    EXPECT_EQ(c.passes, !host.changes.empty());
    if (!c.passes) {
      EXPECT_EQ("a nokill run changes nothing it found", status.reason());
    }
  }
  // A file it found is never opened for writing; one of its own is.
  EXPECT_EQ(nullptr, gate.openFile("out/01cf0034.flo", "a").file);
  EXPECT_EQ(nullptr, gate.createFile("out/01cf0034.f$$", "w", {}, false).file);
}

}  // namespace
}  // namespace ostrel
