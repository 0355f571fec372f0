// The pause lists (ECHOLIST, FECHOLIST): read at load time from files, and
// rewritten at the end of the run.
//
// Properties: no crash; reading never fails on content; what is read is
// written back and read again to the same paused flags and days (a list
// survives its own rewrite), and every rewritten line is "address day".

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/loader.h"
#include "config/text.h"
#include "fuzz_support.h"
#include "log/log.h"
#include "platform/profile.h"
#include "run/pause.h"
#include "run/run_state.h"

using namespace ostrel;

namespace {

constexpr std::string_view kControl =
    "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
    "AREAFIX AreaFix %PAUSE -*\nALLFIX AllFix %PAUSE -*\n"
    "LINK 2:463/52 -- 14 -- 30\n"
    "LINK 2:463/70 -- 14 -- 30\n"
    "LINK .10 -- 14 -- 30\n"
    "LINK 1:100/1 -- 14 -- 30\n"
    "LINK 65535:65535/65535.65535 -- 14 -- 30\n";

constexpr std::int32_t kToday = 16000;

Settings loaded(const BuildProfile& profile, const std::string& echoList,
                const std::string& fileEchoList) {
  Settings s;
  if (parseControlText(profile, kControl, s)) {
    fuzz::fail("the fixed control file was rejected");
  }
  s.values[static_cast<std::size_t>(Keyword::kEchoList)] = echoList;
  s.values[static_cast<std::size_t>(Keyword::kFEchoList)] = fileEchoList;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static std::unique_ptr<Host> host = makeHost();
  const std::string& root = fuzz::scratchRoot();
  const BuildProfile& profile =
      size > 0 && (data[0] & 1) != 0 ? dosProfile() : posixProfile();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string echo = root + "/echolist.lst";
  const std::string fecho = root + "/fecholist.lst";
  fuzz::writeFile(echo, input);
  // The same bytes as the file-echo list, read from the end of the input
  // backwards, so that the two lists differ.
  fuzz::writeFile(fecho, std::string(input.rbegin(), input.rend()));

  Settings first = loaded(profile, echo, fecho);
  PauseState firstPauses;
  if (readPauseLists(*host, profile, first, firstPauses)) {
    fuzz::fail("reading a pause list failed", input);
  }
  // Rewrite both lists as the end of a run does (nokill changes nothing
  // here), then read them back.
  const std::string echoOut = root + "/echo2.lst";
  const std::string fechoOut = root + "/fecho2.lst";
  first.values[static_cast<std::size_t>(Keyword::kEchoList)] = echoOut;
  first.values[static_cast<std::size_t>(Keyword::kFEchoList)] = fechoOut;
  Log log(*host);
  RunState run(*host, profile, first, log);
  run.today = kToday;
  run.pauses = firstPauses;
  writePauseLists(run);
  firstPauses = run.pauses;

  for (const std::string& path : {echoOut, fechoOut}) {
    std::string text;
    if (!fuzz::readFile(path, text)) {
      continue;
    }
    for (const std::string& line : splitLines(text)) {
      std::string token;
      const std::string_view rest = nextToken(line, token);
      fuzz::check(
          !token.empty() && !rest.empty() &&
              rest.find_first_not_of("0123456789") == std::string_view::npos,
          "a rewritten pause-list line is not \"address day\"", line);
    }
  }
  Settings second = loaded(profile, echoOut, fechoOut);
  PauseState secondPauses;
  if (readPauseLists(*host, profile, second, secondPauses)) {
    fuzz::fail("reading a rewritten pause list failed", input);
  }
  for (std::size_t i = 0; i < first.links.size(); ++i) {
    for (const PauseCategory c :
         {PauseCategory::kEchoes, PauseCategory::kFileEchoes}) {
      const PauseMark& a = firstPauses.at(i, c);
      const PauseMark& b = secondPauses.at(i, c);
      fuzz::check(a.paused == b.paused, "a paused link was lost by the rewrite",
                  input);
      fuzz::check(!a.paused || a.day == b.day,
                  "a pause day changed in the rewrite", input);
    }
  }
  unlink(echoOut.c_str());
  unlink(fechoOut.c_str());
  return 0;
}
