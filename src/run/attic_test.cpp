#include "run/attic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

JournalRecord killed(const std::string& name) {
  return {
      false, {"out/01cf0034.flo", "^out/" + name, "out/" + name, 10, 20}, name};
}

JournalRecord cut(const std::string& line) {
  return {true, {"out/01cf0034.flo", line, "", 0, 0}, ""};
}

std::vector<std::string> linesOf(const std::vector<JournalRecord>& records) {
  std::vector<std::string> lines;
  for (const JournalRecord& record : records) {
    lines.push_back(journalLine(record));
  }
  return lines;
}

TEST(AtticJournal, AMarkPutsBackOneRecordOfItsText) {
  // The same line cut twice in a day, one of them restored: one is left.
  const std::string journal =
      "# ostrel attic journal 1\n" + journalLine(killed("a.we0")) +
      journalLine(cut("^x y")) + journalLine(cut("^x y")) +
      journalLine(killed("b.we0")) + restoredLine(cut("^x y")) +
      restoredLine(killed("a.we0")) + restoredLine(killed("c.we0"));
  std::size_t bad = 0;
  EXPECT_EQ(linesOf({cut("^x y"), killed("b.we0")}),
            linesOf(pendingRecords(journal, &bad)));
  EXPECT_EQ(0u, bad);
  // The run's own reading takes marks for no records and no bad lines.
  EXPECT_EQ(4u, readJournal(journal, &bad).size());
  EXPECT_EQ(0u, bad);
}

TEST(AtticJournal, AMarkBeforeItsRecordPutsNothingBack) {
  const std::string journal =
      restoredLine(killed("a.we0")) + journalLine(killed("a.we0"));
  EXPECT_EQ(1u, pendingRecords(journal).size());
}

TEST(AtticJournal, BadLinesAndBadMarksAreCounted) {
  const std::string journal =
      "kill out/x.flo ^a a ../a 1 1\n"
      "restored kill - - a a/b 1 1\n"
      "what\n" +
      journalLine(killed("a.we0"));
  std::size_t bad = 0;
  EXPECT_EQ(1u, pendingRecords(journal, &bad).size());
  EXPECT_EQ(3u, bad);
}

TEST(AtticRequests, ReadBackAsWritten) {
  const std::vector<RequestNote> notes{{false, "echoes", "AreaFix", "%PAUSE"},
                                       {true, "fileechoes", "All Fix", "-*"}};
  std::string text = "not a note\n";
  for (const RequestNote& note : notes) {
    text += requestLine(note);
  }
  const std::vector<RequestNote> read = readRequests(text + "pause x\n");
  ASSERT_EQ(2u, read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(notes[i].unlink, read[i].unlink);
    EXPECT_EQ(notes[i].category, read[i].category);
    EXPECT_EQ(notes[i].robot, read[i].robot);
    EXPECT_EQ(notes[i].command, read[i].command);
  }
}

TEST(AtticLinkNames, HexLevelsReadBack) {
  EXPECT_EQ(0x01cf0034u, atticHexName("01CF0034", 8));
  EXPECT_EQ(2u, atticHexName("002", 3));
  EXPECT_FALSE(atticHexName("02", 3));
  EXPECT_FALSE(atticHexName("00g", 3));
}

}  // namespace
}  // namespace ostrel
