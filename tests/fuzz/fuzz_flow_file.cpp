// Flow files as a whole run reads them: the detection pass, the ordering of
// sorted links, the cleaning with its item decisions and the TIC pairing,
// and the rebuild of the flow file. The input is the normal flow file of
// the link 2:463/52; the program directory holds old and fresh bundles,
// file echoes with their TICs and plain files that its lines may name.
//
// Properties (the ones a sysop relies on); a trailing CR is never part of
// an entry, so lines are compared without their trailing CRs:
// - a nokill run writes back every non-empty line, unchanged;
// - a run never invents or splits a line: what is left is a sub-multiset
//   of the lines it read;
// - an entry naming no file is kept unless CLEARNOTEXIST (or CLEARSENT for
//   a "~" entry) says to cut it;
// - an entry naming the fresh bundle or the plain file is kept unless a
//   kill-all flag of the link covers it.
// Every file operation is confined to a scratch directory.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/profile.h"
#include "run/flow_entry.h"
#include "run/link_scan.h"
#include "run/run_program.h"

using namespace ostrel;

namespace {

// Lines as entries: any length, without their trailing CRs, empty ones
// skipped.
std::vector<std::string> entryLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      lines.push_back(std::move(line));
    }
    start = end + 1;
  }
  return lines;
}

bool subMultiset(std::vector<std::string> part, std::vector<std::string> all) {
  std::sort(part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line + "\n";
  }
  return out;
}

// Names the program creates or uses while it runs: an entry naming one of
// them may exist during the cleaning though it did not before.
bool namesRunFile(std::string entry) {
  for (char& c : entry) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const char* part :
       {".bsy", ".csy", "$", "killed", ".log", ".ctl", "pkt", "*", "?"}) {
    if (entry.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) {
    return 0;
  }
  static const std::string root = fuzz::scratchRoot();
  static fuzz::SandboxHost host(root);
  const std::string prog = root + "/prog";
  fuzz::removeTree(prog);
  mkdir(prog.c_str(), 0777);
  mkdir((prog + "/out").c_str(), 0777);
  mkdir((prog + "/pkt").c_str(), 0777);
  if (chdir(prog.c_str()) != 0) {
    fuzz::fail("cannot enter the scratch directory", prog);
  }

  const std::uint8_t options = data[0];
  const bool nokill = (options & 1) != 0;
  const bool clearNotExist = (options & 2) != 0;
  const bool clearSent = (options & 4) != 0;
  std::string prefixes;
  if ((options & 8) != 0) {
    prefixes += "S";
  }
  if ((options & 16) != 0) {
    prefixes += "#";
  }
  const char* echoDays = (options & 32) != 0 ? "#14" : "14";
  const char* fileDays = (options & 64) != 0 ? "#30" : "30";
  const bool killLostTics = (options & 128) != 0;

  // What the lines may name, relative to the program directory.
  const struct {
    const char* name;
    const char* content;
    int days;
  } files[] = {
      {"a.mo0", "old bundle", 20},
      {"b.tu0", "fresh bundle", 2},
      {"c.zip", "old file", 1},
      {"c.tic", "File c.zip\r\nArea OLD\r\n", 40},
      {"d.zip", "fresh file", 1},
      {"d.tic", "File d.zip\nArea NEW\n", 3},
      {"e.tic", "File gone.zip\n", 50},
      {"f.txt", "plain", 100},
      {"out/0000abcd.pkt", "packet", 5},
  };
  for (const auto& f : files) {
    fuzz::writeFile(prog + "/" + f.name, f.content);
    fuzz::ageFile(prog + "/" + f.name, f.days);
  }
  std::string control =
      "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
      "AREAFIX AreaFix %PAUSE\nALLFIX AllFix %PAUSE\n"
      "KILLEDINFO killed.txt\nSHOWDESC 2\nSHOWTOTAL YES\n"
      "LINK " +
      prefixes + "2:463/52 - " + echoDays + " - " + fileDays + "\n";
  if (clearNotExist) {
    control += "CLEARNOTEXIST YES\n";
  }
  if (clearSent) {
    control += "CLEARSENT YES\n";
  }
  if (killLostTics) {
    control += "KILLLOSTTICS YES\n";
  }
  fuzz::writeFile(prog + "/ostrel.ctl", control);

  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string flow = prog + "/out/01cf0034.flo";
  fuzz::writeFile(flow, input);
  fuzz::ageFile(flow, 1);
  const std::vector<std::string> before = entryLines(input);
  // Entries that name nothing before the run, and so nothing during it;
  // and entries naming a file that only a kill-all flag may kill.
  const bool killAllOn = (options & (16 | 32)) != 0;
  std::vector<std::string> missing;
  std::vector<std::string> keep;
  for (const std::string& line : before) {
    std::string entry = line;
    stripEntryPrefix(entry);
    DirEntry found;
    if (namesRunFile(entry)) {
      continue;
    }
    if (!lookUpFile(host, entry, found)) {
      missing.push_back(line);
    } else if (!killAllOn && (found.name == "b.tu0" || found.name == "f.txt")) {
      keep.push_back(line);
    }
  }

  const std::string argv0 = prog + "/ostrelx";
  std::vector<const char*> argv{argv0.c_str()};
  if (nokill) {
    argv.push_back("-n");
  }
  const int status = runProgram(static_cast<int>(argv.size()), argv.data(),
                                posixProfile(), host);
  // Status 2 would be an operation that failed for a reason other than a
  // missing file: in the scratch directory, nothing may.
  fuzz::check(status == 0, "the run did not complete", input);

  std::string text;
  const std::vector<std::string> after = fuzz::readFile(flow, text)
                                             ? entryLines(text)
                                             : std::vector<std::string>();
  if (nokill) {
    std::vector<std::string> a = after;
    std::vector<std::string> b = before;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    fuzz::check(a == b, "a nokill run changed the lines of a flow file",
                joined(after));
  }
  fuzz::check(subMultiset(after, before),
              "the rebuilt flow file holds a line that was not there",
              joined(after));
  for (const std::string& line : missing) {
    std::string entry = line;
    stripEntryPrefix(entry);
    // A "~" entry is cut by CLEARSENT, and like any missing entry by
    // CLEARNOTEXIST.
    const bool sent = !entry.empty() && entry[0] == '~';
    if (clearNotExist || (sent && clearSent)) {
      continue;
    }
    fuzz::check(std::count(after.begin(), after.end(), line) >=
                    std::count(missing.begin(), missing.end(), line),
                "an entry naming no file was lost", line);
  }
  for (const std::string& line : keep) {
    fuzz::check(std::count(after.begin(), after.end(), line) >=
                    std::count(keep.begin(), keep.end(), line),
                "an entry naming a file to keep was lost", line);
  }
  return 0;
}
