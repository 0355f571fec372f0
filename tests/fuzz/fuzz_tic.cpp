// TIC files as the cleaning reads them: the "File " line that pairs a TIC
// with its file, the "Area " line and the "ldesc "/"desc " descriptions of
// the kill report, and the flow-file ordering that puts a file before its
// TIC.
//
// Properties: no crash; the "File " value is one line and, as a trailing CR
// is never part of a value, does not end with one; a kill-report entry has
// at most SHOWDESC description lines of at most 4 + 75 characters,
// accounts for the file and the TIC, and holds no control byte but its own
// line ends (its text becomes netmail); ordering keeps every flow-file line
// (lines compared without their trailing CRs).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/display_text.h"
#include "config/loader.h"
#include "config/text.h"
#include "fuzz_support.h"
#include "log/log.h"
#include "platform/profile.h"
#include "run/file_echo.h"
#include "run/kill_report.h"
#include "run/run_state.h"

using namespace ostrel;

namespace {

constexpr std::string_view kControl =
    "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
    "AREAFIX AreaFix %PAUSE\nALLFIX AllFix %PAUSE\n"
    "LINK 2:463/52 -- 14 -- 30\n";

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string& line : splitLines(text, std::string::npos)) {
    while (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      lines.push_back(std::move(line));
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static std::unique_ptr<Host> host = makeHost();
  if (size < 1) {
    return 0;
  }
  const std::string& root = fuzz::scratchRoot();
  // First byte: SHOWDESC (low bits) and the nokill switches.
  const int showDesc = data[0] & 7;
  const bool nokill = (data[0] & 8) != 0;
  const bool showDescNoKill = (data[0] & 16) != 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string ticPath = root + "/f.tic";
  fuzz::writeFile(ticPath, input);

  const std::optional<std::string> value = ticFileValue(*host, ticPath);
  if (value) {
    fuzz::check(value->find('\n') == std::string::npos,
                "a \"File \" value holds a line end", input);
    fuzz::check(value->empty() || value->back() != '\r',
                "a \"File \" value ends with a CR", input);
    fuzz::check(ticMatchesFile(*host, *value, ticPath),
                "a TIC does not match the file it names", input);
  }

  Settings settings;
  if (parseControlText(posixProfile(), kControl, settings)) {
    fuzz::fail("the fixed control file was rejected");
  }
  settings.showDescLines = showDesc;
  if (nokill) {
    settings.setYes(Keyword::kNoKillMode);
  }
  if (showDescNoKill) {
    settings.setYes(Keyword::kShowDescNoKill);
  }
  settings.killedInfoSet = true;
  Log log(*host);
  RunState run(*host, posixProfile(), settings, log);
  run.today = 16000;
  const std::int64_t bytes = run.killReport.enter("F.ZIP", 1000, 12, ticPath);
  fuzz::check(bytes == static_cast<std::int32_t>(1000 + input.size()),
              "the entry does not account for the file and its TIC", input);
  const std::string& block = run.killReport.heldBlock();
  fuzz::check(
      std::none_of(block.begin(), block.end(),
                   [](char c) { return c != '\n' && isControlByte(c); }),
      "a control byte of the TIC reaches the kill report", block);
  const std::vector<std::string> lines = splitLines(block, 1u << 30);
  fuzz::check(!lines.empty(), "no kill-report entry", input);
  fuzz::check(lines.front().rfind(" F.ZIP", 0) == 0,
              "the entry does not start with the file name", lines.front());
  std::size_t descriptions = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      continue;
    }
    ++descriptions;
    fuzz::check(lines[i].rfind("    ", 0) == 0 && lines[i].size() <= 4 + 75,
                "a description line is not indented or too long", lines[i]);
  }
  fuzz::check(descriptions <= static_cast<std::size_t>(showDesc),
              "more description lines than SHOWDESC", input);

  // Ordering a flow file that lists the TIC among other entries: every line
  // stays, only the order may change.
  const std::string flow = root + "/0034.flo";
  const std::string flowText =
      "^" + root + "/x.tic\n#" + ticPath + "\n" + root + "/0001.mo0\n" +
      (value ? root + "/" + *value : "f.zip") + "\n^" + root + "/abcd.pkt\n";
  fuzz::writeFile(flow, flowText);
  orderFlowFile(run, flow, 5);
  std::string ordered;
  fuzz::check(fuzz::readFile(flow, ordered), "the ordered flow file is gone",
              input);
  fuzz::check(sortedLines(ordered) == sortedLines(flowText),
              "ordering changed the lines of a flow file", ordered);
  return 0;
}
