#include "run/run_summary.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

RunTally tallyOf(std::int64_t bytes) {
  RunTally tally;
  LinkTally link;
  link.address = "2:463/52.0";
  link.killedFiles = 1;
  link.killedBytes = bytes;
  tally.links.push_back(link);
  return tally;
}

TEST(SummaryLine, GivesTheBytesExactlyAndShort) {
  const struct {
    std::int64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "(0 bytes)"},
      {1, "(1 byte)"},
      {1023, "(1023 bytes)"},
      {1024, "(1.0 KiB, 1024 bytes)"},
      {1535, "(1.4 KiB, 1535 bytes)"},  // cut, not rounded
      {1048575, "(1023.9 KiB, 1048575 bytes)"},
      {1048576, "(1.0 MiB, 1048576 bytes)"},
      {std::int64_t{5} * 1073741824 + 536870912, "(5.5 GiB, 5905580032 bytes)"},
      {std::int64_t{3} << 50, "(3072.0 TiB, 3377699720527872 bytes)"},
  };
  for (const auto& c : cases) {
    const std::string line = summaryLine(tallyOf(c.bytes), 0, RunMode::kKill);
    EXPECT_NE(std::string::npos,
              line.find(std::string("1 file killed ") + c.shown))
        << line;
  }
}

TEST(SummaryLine, SaysWhatANokillOrPreviewRunDecided) {
  RunTally tally = tallyOf(10);
  tally.links.front().cutLines = 1;
  tally.links.front().busy = true;
  EXPECT_EQ(
      "Summary: 1 link scanned (1 busy), 1 file killed (10 bytes), 1 line "
      "cut, 0 requests sent (0 links paused, 0 unlinked), 1 failure",
      summaryLine(tally, 1, RunMode::kKill));
  EXPECT_EQ(
      "Summary (nokill): 1 link scanned (1 busy), 1 file would be killed (10 "
      "bytes), 1 line would be cut, 0 requests sent (0 links paused, 0 "
      "unlinked), 2 failures",
      summaryLine(tally, 2, RunMode::kNokill));
  EXPECT_EQ(0u, summaryLine(tally, 0, RunMode::kPreview)
                    .find("Summary (preview): 1 link scanned"));
}

TEST(StatusJson, NamesEachFailuresLinkAndEscapesItsText) {
  RunOutcome outcome;
  outcome.version = "Ostrel 1.5.8.LNX";
  outcome.controlFile = "/etc/\"ostrel\"\\ostrel.ctl";
  outcome.mode = RunMode::kPreview;
  outcome.start = 86400;
  outcome.end = 86401;
  outcome.signal = 15;
  outcome.exitStatus = 143;
  outcome.log = LogState::kIncomplete;
  outcome.tally = tallyOf(5);
  outcome.tally.links.front().firstFailure = 1;
  outcome.tally.links.front().failures = 1;
  outcome.failures = 3;
  outcome.failureRecords = {{"Can't open LOG?", ""},
                            {"Can't delete out/\xe9\x01", "Permission denied"}};
  const std::string json = statusJson(outcome);
  for (const char* want :
       {"\"controlFile\": \"/etc/\\\"ostrel\\\"\\\\ostrel.ctl\"",
        "\"mode\": \"preview\"", "\"startUtc\": \"1970-01-02T00:00:00Z\"",
        "\"signal\": 15", "\"fatal\": null", "\"log\": \"incomplete\"",
        "{\"link\": null, \"line\": \"Can't open LOG?\", \"reason\": null}",
        "{\"link\": \"2:463/52.0\", \"line\": \"Can't delete "
        "out/\\u00e9\\u0001\", \"reason\": \"Permission denied\"}",
        "\"failuresOmitted\": 1",
        "\"totals\": {\"linksScanned\": 1, \"linksBusy\": 0, "
        "\"killedFiles\": 1, \"killedBytes\": 5, \"cutLines\": 0, "
        "\"requests\": 0, \"linksPaused\": 0, \"linksUnlinked\": 0, "
        "\"failures\": 3}"}) {
    EXPECT_NE(std::string::npos, json.find(want)) << want << "\n" << json;
  }
}

}  // namespace
}  // namespace ostrel
