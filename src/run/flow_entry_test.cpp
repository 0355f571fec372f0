/*
 * Checks how flow-file lines are taken apart, then how whole flow files and streams of records are
 * put in order. The first tests call the parsing functions directly; the fixture's tests write
 * real files into a temporary directory and compare the bytes found afterwards. Several build
 * input exactly at the ordering bounds and just past them, because there the behaviour switches
 * from sorting to leaving the order alone.
 */
#include "run/flow_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/file_echo.h"
#include "support/fake_host.h"

namespace ostrel {
namespace {

// At most one marker goes: "^#x.tic" keeps its "#", and "#~/files/a.zip" keeps its "~". The
// extension is simply the last three characters, so "README" gives "DME" and the two-character
// "ab" gives none.
TEST(FlowEntry, StripsOnePrefixAndFindsTheExtension) {
  const struct {
    const char* line;
    char prefix;
    const char* entry;
    const char* extension;
  } cases[] = {
      {"#C:\\OUT\\0001.MO0", '#', "C:\\OUT\\0001.MO0", "MO0"},
      {"^/out/0001.mo0", '^', "/out/0001.mo0", "mo0"},
      {"~C:\\OUT\\0001.MO0", '~', "~C:\\OUT\\0001.MO0", "MO0"},
      {"#~/files/a.zip", '#', "~/files/a.zip", "zip"},
      {"^#x.tic", '^', "#x.tic", "tic"},
      {"ab", 'a', "ab", ""},
      {"README", 'R', "README", "DME"},
      {"#", '#', "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string entry = c.line;
    // This call changes entry in place, so it has to come before the two checks that read it.
    EXPECT_EQ(c.prefix, stripEntryPrefix(entry));
    EXPECT_EQ(c.entry, entry);
    EXPECT_EQ(c.extension, entryExtension(entry));
  }
}

TEST(FlowEntry, KnowsBundlesAndTics) {
  // Only the first two letters count, so even "THE" passes as a Thursday bundle; "m" fails on its
  // length.
  for (const char* yes : {"MO0", "tuA", "su9", "THE", "we0", "Fr7", "sa_"}) {
    EXPECT_TRUE(isEchomailBundle(yes)) << yes;
  }
  for (const char* no : {"mx0", "pkt", "tic", "m", ""}) {
    EXPECT_FALSE(isEchomailBundle(no)) << no;
  }
  EXPECT_TRUE(isTicExtension("TiC"));
  EXPECT_FALSE(isTicExtension("tik"));
}

TEST(FlowEntry, ReadsWholeLinesWithEitherLineEnd) {
  std::FILE* f = scratchStream();
  const std::string longLine(5000, 'x');
  // Covers CRLF, LF, an empty line in the middle, a line of 5000 characters and a last line with
  // no line end. The empty line must come back as an empty string and not stop the loop.
  const std::string text = "a\r\nb\n\n" + longLine + "\nlast";
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  std::vector<std::string> lines;
  std::string line;
  LineReader reader(f);
  while (reader.next(line)) {
    lines.push_back(line);
  }
  EXPECT_FALSE(reader.failed());
  std::fclose(f);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "", longLine, "last"}), lines);
}

// Members are built in the order declared: log_ takes host_, and run_ takes host_, settings_ and
// log_, so run_ must stay below them.
class OrderFlowFileTest : public ::testing::Test {
 protected:
  OrderFlowFileTest() : log_(host_) {}
  Settings settings_;
  FakeHost host_;
  Log log_;
  RunState run_{host_, posixProfile(), settings_, log_};
  TempDir dir_;
};

TEST_F(OrderFlowFileTest, PutsPacketsBundlesThenFilesBeforeTheirTics) {
  // The "File " line comes second here and differs in case from the entry X.ZIP, so the match has
  // to skip a line and ignore case. Y.TIC names a file that is not in the list.
  dir_.write("X.TIC", "Area TEST\r\nFile x.zip\r\n");
  dir_.write("Y.TIC", "File y.zip\n");
  const std::string flow = dir_.path("00010002.flo");
  const std::string lines[] = {"^" + dir_.path("X.TIC"), "^/out/0001.MO0",
                               "/files/X.ZIP",           "^/out/ABCD.PKT",
                               "^" + dir_.path("Y.TIC"), "/other/file.txt"};
  dir_.write("00010002.flo", lines[0] + "\n" + lines[1] + "\r\n\n" + lines[2] +
                                 "\n" + lines[3] + "\n" + lines[4] + "\n" +
                                 lines[5]);
  EXPECT_EQ(0, orderFlowFile(run_, flow, 6));
  // X.TIC came first but now follows X.ZIP, while the unmatched Y.TIC and file.txt keep their
  // relative order. The CRLF, the blank line and the missing final line end all come out as plain
  // LF lines.
  EXPECT_EQ(lines[3] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[0] +
                "\n" + lines[4] + "\n" + lines[5] + "\n",
            dir_.read("00010002.flo"));
  EXPECT_FALSE(dir_.exists("00010002.fl$"));
  // The file still holds six entries, so this 2 comes from the count alone.
  EXPECT_EQ(2, orderFlowFile(run_, flow, 0));
  // The count is only a hint: blank lines alone are left as they are.
  dir_.write("00010003.flo", "\n\r\n\n");
  EXPECT_EQ(2, orderFlowFile(run_, dir_.path("00010003.flo"), 3));
  EXPECT_EQ("\n\r\n\n", dir_.read("00010003.flo"));
}

TEST_F(OrderFlowFileTest, LeavesInItsOrderWhatItWouldHoldTooMuchOf) {
  std::string entries;
  // Starting at 1 makes 99999 entries, so the b.pkt added by the first case brings the list to
  // exactly kMaxOrderedEntries.
  for (std::size_t i = 1; i < kMaxOrderedEntries; ++i) {
    entries += "/files/a.zip\n";
  }
  const std::string wide(4000, 'w');
  std::string wideEntries;
  // 8388608 / 4000 is 2097, and "<=" adds one more: 2098 lines, or 8392000 bytes before line ends,
  // just over kMaxOrderedBytes.
  for (std::size_t i = 0; i <= kMaxOrderedBytes / wide.size(); ++i) {
    wideEntries += wide + "\n";
  }
  // One character over the longest entry line; the case that uses substr(1) is therefore exactly
  // at the limit and still gets ordered.
  const std::string tooLong =
      std::string(longestEntryLine(posixProfile()) + 1, 'x');
  const struct {
    const char* what;
    std::string text;
    const char* logged;  // nullptr: ordered
  } cases[] = {
      {"as many entries as it takes", entries + "b.pkt\n", nullptr},
      {"one more", entries + "/files/a.zip\nb.pkt\n",
       "Too big to sort, left in its order: "},
      {"more bytes than it takes", wideEntries + "b.pkt\n",
       "Too big to sort, left in its order: "},
      {"a line as long as a path", "a.zip\n" + tooLong.substr(1) + "\nb.pkt\n",
       nullptr},
      {"a line longer than a path", "a.zip\n" + tooLong + "\nb.pkt\n",
       "Line too long to sort, left in its order: "},
  };
  std::FILE* logFile = scratchStream();
  ASSERT_NE(nullptr, logFile);
  log_.attach(logFile, true);
  const std::string flow = dir_.path("00010002.flo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.console.clear();
    dir_.write("00010002.flo", c.text);
    // Asked first because it leaves the file alone; after orderFlowFile the text would already be
    // sorted.
    EXPECT_EQ(c.logged == nullptr, orderedFlowText(run_, flow, 1).has_value());
    EXPECT_EQ(c.logged == nullptr ? 0 : 3, orderFlowFile(run_, flow, 1));
    const std::string after = dir_.read("00010002.flo");
    if (c.logged != nullptr) {
      EXPECT_EQ(c.text, after);
      // Once for the nokill view, once for the ordering.
      const std::string line = std::string("\n00:00:00 .") + c.logged + flow;
      EXPECT_EQ(line + line, host_.console);
    } else {
      // The packet was the last line, so finding it at offset 0 proves the sort, and the equal
      // size shows that no bytes were lost.
      EXPECT_EQ(0u, after.find("b.pkt\n"));
      EXPECT_EQ(c.text.size(), after.size());
      EXPECT_EQ("", host_.console);
    }
    EXPECT_FALSE(dir_.exists("00010002.fl$"));
  }
  // log_ outlives this function, so it is detached before its stream is closed.
  log_.attach(nullptr, false);
  std::fclose(logFile);
}

TEST_F(OrderFlowFileTest, KnowsWithoutHoldingWhenTheOrderingKeepsRecords) {
  const struct {
    std::vector<std::string> records;
    bool keeps;
  } cases[] = {
      {{}, true},
      {{"#/b/A.PKT", "#/b/0001.MO0", "#/b/0002.tu1", "#/b/x.zip", "#/b/y"},
       true},
      {{"#/b/xmo0", "#/b/notes.txt"}, true},  // no bundle without a dot
      {{"#/b/0001.mo0", "#/b/a.pkt"}, false},
      {{"#/b/x.zip", "#/b/0001.mo0"}, false},
      {{"#/b/0001.mo0", "#/b/x.tic"}, false},  // its file may move up to it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records.empty() ? "none" : c.records.back());
    FlowOrderWatch watch;
    for (const std::string& record : c.records) {
      watch.see(record);
    }
    EXPECT_EQ(c.keeps, watch.keepsOrder());
    // Checked one way only: a watch that says "keeps" promises the identity order. The opposite
    // answer may be cautious, as any TIC ends the promise even if nothing would move.
    if (c.keeps) {
      std::vector<std::size_t> asTheyCome(c.records.size());
      for (std::size_t i = 0; i < asTheyCome.size(); ++i) {
        asTheyCome[i] = i;
      }
      EXPECT_EQ(asTheyCome, flowFileOrder(host_, '/', c.records));
    }
  }
}

TEST_F(OrderFlowFileTest, WritesRecordsOrderedUpToTheBoundAsTheyComePastIt) {
  std::string bundles;
  // Again 99999 lines. One packet more still fits and is sorted to the front; two records more
  // make 100001, and they are written as they come.
  for (std::size_t i = 1; i < kMaxOrderedEntries; ++i) {
    bundles += "/b/0001.mo0\n";
  }
  const std::string wide = "/b/" + std::string(4000, 'w') + ".mo0\n";
  std::string wideBundles;
  // More than the bound without their line ends.
  for (std::size_t i = 0; i <= kMaxOrderedBytes / 4000; ++i) {
    wideBundles += wide;
  }
  // leftInOrder needs both conditions: too many records, and an order that sorting would have
  // changed. The list that is over the bound but already starts with its packet therefore expects
  // false.
  const struct {
    const char* what;
    std::string records;
    std::string written;
    bool leftInOrder;
  } cases[] = {
      {"a few", "/b/x.zip\n/b/0001.mo0\n/b/a.pkt\n",
       "/b/a.pkt\n/b/0001.mo0\n/b/x.zip\n", false},
      {"as many as it takes", bundles + "/b/a.pkt\n", "/b/a.pkt\n" + bundles,
       false},
      {"one more", bundles + "/b/0001.mo0\n/b/a.pkt\n",
       bundles + "/b/0001.mo0\n/b/a.pkt\n", true},
      {"one more, in order already", "/b/a.pkt\n/b/0001.mo0\n" + bundles,
       "/b/a.pkt\n/b/0001.mo0\n" + bundles, false},
      {"more bytes than it takes", wideBundles + "/b/a.pkt\n",
       wideBundles + "/b/a.pkt\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::FILE* out = scratchStream();
    ASSERT_NE(nullptr, out);
    OrderedRecordWriter writer(host_, '/', out);
    LineReader lines(c.records);
    std::string line;
    while (lines.next(line)) {
      writer.add(line);
    }
    // Must precede the reading below, since records within the bounds are held until finish writes
    // them.
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(c.leftInOrder, writer.leftInOrder());
    // One byte more than expected, so that surplus output makes the sizes differ instead of being
    // cut off unnoticed.
    std::string written(c.written.size() + 1, '\0');
    // Besides going back to the start, this is the repositioning C requires between writing a
    // stream and reading it.
    std::rewind(out);
    written.resize(std::fread(written.data(), 1, written.size(), out));
    std::fclose(out);
    EXPECT_TRUE(written == c.written);  // not printed: megabytes
  }
}

TEST_F(OrderFlowFileTest, KeepsEveryLineWhateverTheCountSays) {
  const std::string longLine = "/files/" + std::string(2000, 'a') + ".zip";
  dir_.write("00010002.flo", "a.su0\n" + longLine + "\nb.pkt\n");
  // The count says 1 for three lines, yet all three must survive, including the one of 2011
  // characters.
  EXPECT_EQ(0, orderFlowFile(run_, dir_.path("00010002.flo"), 1));
  EXPECT_EQ("b.pkt\na.su0\n" + longLine + "\n", dir_.read("00010002.flo"));
}

}  // namespace
}  // namespace ostrel
