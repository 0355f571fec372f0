#include "run/check.h"

#include <vector>

#include "base/display_text.h"
#include "config/dump.h"
#include "config/loader.h"
#include "run/pause.h"
#include "run/run_paths.h"

namespace ostrel {

namespace {

// What becomes of an existing file at a place a run writes.
enum class FileUse {
  kWritten,   // appended to or emptied (LOG, REPORT, KILLEDINFO)
  kReplaced,  // replaced by a new file, or made only when missing
};

class PlaceCheck {
 public:
  PlaceCheck(Host& host, const BuildProfile& profile, ControlProblems& problems)
      : host_(host), profile_(profile), problems_(problems) {}

  // A directory the run makes and removes files in.
  void directory(const std::string& keyword, const std::string& path,
                 unsigned line) {
    const std::string shown = shownPath(host_, profile_, path);
    const PathKind kind = host_.pathKind(path);
    if (kind == PathKind::kNone) {
      say(keyword + " directory not found: " + shown, keyword, path, line);
    } else if (kind != PathKind::kDirectory) {
      say(keyword + " is not a directory: " + shown, keyword, path, line);
    } else if (const std::string why = host_.whyNotWritable(path);
               !why.empty()) {
      say(keyword + " directory not writable: " + shown + ": " + why, keyword,
          path, line);
    }
  }

  // A file the run writes: its directory must take new files, and a file
  // already there must be one the run may write.
  void file(const std::string& keyword, const std::string& path, unsigned line,
            FileUse use) {
    const std::string folder = parentOf(path);
    const std::string shownFolder = shownPath(host_, profile_, folder);
    if (host_.pathKind(folder) != PathKind::kDirectory) {
      say(keyword + " directory not found: " + shownFolder, keyword, path,
          line);
      return;
    }
    if (const std::string why = host_.whyNotWritable(folder); !why.empty()) {
      say(keyword + " directory not writable: " + shownFolder + ": " + why,
          keyword, path, line);
      return;
    }
    const std::string shown = shownPath(host_, profile_, path);
    const PathKind kind = host_.pathKind(path);
    if (kind != PathKind::kNone && kind != PathKind::kFile) {
      say(keyword + " is not a regular file: " + shown, keyword, path, line);
    } else if (kind == PathKind::kFile && use == FileUse::kWritten) {
      if (const std::string why = host_.whyNotWritableFile(path);
          !why.empty()) {
        say(keyword + " file not writable: " + shown + ": " + why, keyword,
            path, line);
      }
    }
  }

  // A fatal message of the run for the file `keyword` names.
  void refused(const ControlError& error, const std::string& keyword,
               const std::string& path, unsigned line) {
    problems_.addAt(error, line, keyword + " " + path);
  }

 private:
  void say(const std::string& text, const std::string& keyword,
           const std::string& path, unsigned line) {
    problems_.addAt({reportError(text) + "\n"}, line, keyword + " " + path);
  }

  // The directory a file or mask is in: "." for a bare name.
  std::string parentOf(const std::string& path) const {
    std::string folder = directoryOf(profile_, path);
    if (folder.empty()) {
      return ".";
    }
    if (folder.size() > 1) {
      folder.pop_back();
    }
    return folder;
  }

  Host& host_;
  const BuildProfile& profile_;
  ControlProblems& problems_;
};

// Every place a run works in, as the run would find it.
void checkPlaces(PlaceCheck& check, const Settings& settings) {
  for (const Keyword k :
       {Keyword::kOutbound, Keyword::kPktDir, Keyword::kBoxes}) {
    if (!settings.text(k).empty()) {
      check.directory(keywordName(k), settings.text(k), settings.line(k));
    }
  }
  for (const auto& [k, use] : {std::pair{Keyword::kLog, FileUse::kWritten},
                               {Keyword::kReport, FileUse::kWritten},
                               {Keyword::kKilledInfo, FileUse::kWritten},
                               {Keyword::kFlag, FileUse::kReplaced},
                               {Keyword::kEchoList, FileUse::kReplaced},
                               {Keyword::kFEchoList, FileUse::kReplaced}}) {
    if (!settings.text(k).empty()) {
      check.file(keywordName(k), settings.text(k), settings.line(k), use);
    }
  }
  if (settings.attic) {
    check.directory("ATTIC", settings.attic->path,
                    settings.line(Keyword::kAttic));
  }
  for (const KillDirEntry& dir : settings.killDirs) {
    check.directory("KILLDIR", dir.path, dir.line);
  }
  for (const KillFileEntry& mask : settings.killFiles) {
    check.file("KILLFILE", mask.path, mask.line, FileUse::kReplaced);
  }
}

// The files a run reads before its first link, read as it reads them.
void checkLists(Host& host, const BuildProfile& profile, PlaceCheck& check,
                Settings& settings) {
  if (auto error = loadPasswordList(host, profile, settings)) {
    check.refused(*error, "PASSWORDLST", settings.text(Keyword::kPasswordLst),
                  settings.line(Keyword::kPasswordLst));
  }
  for (const auto& [list, other] :
       {std::pair{Keyword::kEchoList, Keyword::kFEchoList},
        {Keyword::kFEchoList, Keyword::kEchoList}}) {
    // One list at a time, so that each error names its own line.
    Settings one = settings;
    one.values[static_cast<std::size_t>(other)].clear();
    PauseState pauses;
    if (auto error = readPauseLists(host, profile, one, pauses)) {
      check.refused(*error, keywordName(list), settings.text(list),
                    settings.line(list));
    }
  }
}

std::string rightsLine(const RunRights& rights) {
  if (!rights.error.empty()) {
    return "Rights: a root run would not start (below)\n";
  }
  if (!rights.user.empty()) {
    return "Rights: a root run acts as user " + rights.user + " (" +
           rights.ids + "); the places were checked as that user\n";
  }
  return "Rights: the run keeps the rights it is started with\n";
}

// The summary as a terminal may show it: a control byte of the file
// cannot move the cursor.
std::string shownSummary(const Settings& settings) {
  const std::string summary = configurationSummary(settings);
  std::string shown;
  for (std::size_t start = 0; start < summary.size();) {
    const std::size_t end = summary.find('\n', start);
    shown += terminalText(summary.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return shown;
}

}  // namespace

int checkConfiguration(Host& host, const BuildProfile& profile,
                       const std::string& controlPath) {
  ControlProblems problems =
      controlProblems(host, profile, controlPath, ErrorCount::kAll);
  Settings settings;
  const bool read =
      readControlFile(host, profile, controlPath, settings, problems);
  // Settled with the rights the file was read with, before any is given up.
  problems.settleQuoting();
  std::string out =
      "\nChecking " + shownPath(host, profile, controlPath) + "\n";
  if (read) {
    const RunRights rights =
        host.takeRunRights(runPaths(profile, settings, controlPath));
    out += rightsLine(rights);
    if (!rights.error.empty()) {
      problems.add({rights.error});
      out += "Places: not checked, since a root run would not start\n";
    } else {
      PlaceCheck check(host, profile, problems);
      checkPlaces(check, settings);
      checkLists(host, profile, check, settings);
    }
    out += problems.quoting()
               ? shownSummary(settings)
               : "Summary: not shown, since another user may point the "
                 "control file's path at a file of root's\n";
  }
  host.writeConsole(out);
  for (const ControlError& problem : problems.all()) {
    host.writeErrorConsole(problem.message);
  }
  const std::size_t count = problems.all().size();
  if (count == 0) {
    host.writeConsole("\nNo problems found: a run could start.\n");
    return 0;
  }
  host.writeErrorConsole("\n" + std::to_string(count) +
                         (count == 1 ? " problem" : " problems") +
                         " found: a run would not start as it is.\n");
  return 1;
}

}  // namespace ostrel
