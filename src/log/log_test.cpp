#include "log/log.h"

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace ostrel {
namespace {

// Rewinding also permits the switch from writing to reading; at most 4096 bytes come back.
std::string contents(std::FILE* file) {
  std::rewind(file);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  return text;
}

TEST(Log, WritesLinesWithStampAndLevelAndCopiesThemExactly) {
  FakeHost host;
  host.now.hour = 4;
  host.now.minute = 3;
  host.now.second = 9;
  std::FILE* file = scratchStream();
  Log log(host);
  log.attach(file, true);
  log.line(0, {});
  // The empty piece adds nothing, and level 1 puts one dot before the text.
  log.line(1, {"a", "", "b"});
  log.line(2, "Deleting ");
  log.append("x.pkt");
  log.append(" secs.\n\n");
  log.flush();
  const std::string want =
      "\n04:03:09 \n04:03:09 .ab\n04:03:09 ..Deleting x.pkt secs.\n\n";
  EXPECT_EQ(want, contents(file));
  EXPECT_EQ(want, host.console);
  std::fclose(file);
}

TEST(Log, ShowsControlBytesOfPiecesAsQuestionMarks) {
  // A name with a line break would forge a line; the append is the
  // program's own text and keeps its line breaks.
  FakeHost host;
  std::FILE* file = scratchStream();
  Log log(host);
  log.attach(file, true);
  // The explicit length 5 keeps the leading NUL in the last piece; its tab and 0xe4 come through
  // unchanged.
  log.line(1, {"Removing old (7 days) file ", "in/a\n09:00:00 .forged\x1b[2J",
               std::string_view("\0\r\x7f\t\xe4", 5)});
  log.append(" secs.\n\n");
  log.flush();
  const std::string want =
      "\n00:00:00 .Removing old (7 days) file in/a?09:00:00 .forged?[2J"
      "???\t\xe4 secs.\n\n";
  EXPECT_EQ(want, contents(file));
  EXPECT_EQ(want, host.console);
  std::fclose(file);
}

TEST(Log, KeepsTheConsoleQuietWithoutTheCopy) {
  FakeHost host;
  std::FILE* file = scratchStream();
  Log log(host);
  log.attach(file, false);
  log.line(0, "Scanning");
  EXPECT_EQ("", host.console);
  EXPECT_EQ("\n00:00:00 Scanning", contents(file));
  std::fclose(file);
}

TEST(Log, KeepsTheFirstCountedFailuresAsTheLogShowsThem) {
  FakeHost host;
  Log log(host);  // attached to nothing: the records are kept all the same
  log.failure(1, {"Can't delete ", "out/a\x1b[2J"}, "Permission denied");
  log.failure(2, {"Can't create ", "x.bsy"}, "", Log::Counts::kNo);
  log.failure(1, {"Error writing ", "y"}, "");
  ASSERT_EQ(2u, log.failureRecords().size());
  EXPECT_EQ("Can't delete out/a?[2J", log.failureRecords()[0].line);
  EXPECT_EQ("Permission denied", log.failureRecords()[0].reason);
  EXPECT_EQ("Error writing y", log.failureRecords()[1].line);
  EXPECT_EQ("", log.failureRecords()[1].reason);
  for (std::size_t i = 0; i < Log::kFailuresKept + 5; ++i) {
    log.failure(1, {"Can't delete ", "z"}, "");
  }
  EXPECT_EQ(static_cast<int>(Log::kFailuresKept) + 7, log.failures());
  EXPECT_EQ(Log::kFailuresKept, log.failureRecords().size());
}

}  // namespace
}  // namespace ostrel
