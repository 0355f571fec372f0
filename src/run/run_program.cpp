#include "run/run_program.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/display_text.h"
#include "config/dump.h"
#include "config/loader.h"
#include "log/log.h"
#include "netmail/packet.h"
#include "platform/dates.h"
#include "platform/search_rules.h"
#include "run/check.h"
#include "run/housekeeping.h"
#include "run/link_scan.h"
#include "run/nokill_gate.h"
#include "run/pause.h"
#include "run/report_file.h"
#include "run/restore.h"
#include "run/run_paths.h"
#include "run/run_state.h"
#include "run/run_summary.h"

namespace ostrel {

namespace {

constexpr std::string_view kMakerNotice = "(c) Ostrel team";
constexpr std::string_view kControlFileName = "ostrel.ctl";
// A run that finished but met failures ends with this (ostrelx).
constexpr int kFailedStatus = 2;
// A run stopped by a signal ends with this plus the signal's number, as a
// shell reports a program the signal ended.
constexpr int kStoppedStatus = 128;

struct CommandLine {
  bool nokill = false;
  bool preview = false;  // the kill run's decisions, on a host that records
  bool conlog = false;
  bool bad = false;
  bool help = false;
  bool version = false;
  bool check = false;
  // --restore ADDRESS|all [YYYY-MM-DD]: the link, and the day's name.
  std::optional<std::string> restore;
  std::string restoreDay;
  std::optional<std::string> controlPath;
};

bool isSwitch(const BuildProfile& profile, std::string_view arg) {
  return !arg.empty() &&
         (arg[0] == '-' || (profile.slashStartsSwitch && arg[0] == '/'));
}

// The words after --restore at `i`: the link (or "all"), and a date when
// the next word is one. Returns how many words it took, 0 when none.
int takeRestoreWords(int argc, const char* const* argv, int i,
                     CommandLine& cl) {
  if (i + 1 >= argc || argv[i + 1][0] == '-' || cl.restore) {
    return 0;
  }
  cl.restore = argv[i + 1];
  if (i + 2 < argc) {
    if (const std::optional<std::string> day = restoreDayOf(argv[i + 2])) {
      cl.restoreDay = *day;
      return 2;
    }
  }
  return 1;
}

// Switches are examined over the whole line first; only their second
// character counts. Then the first other argument names the control file.
CommandLine parseCommandLine(const BuildProfile& profile, int argc,
                             const char* const* argv) {
  CommandLine cl;
  std::vector<bool> taken(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (taken[static_cast<std::size_t>(i)] || !isSwitch(profile, arg)) {
      continue;
    }
    const char c = arg.size() > 1 ? arg[1] : '\0';
    if (profile.unixConventions && (arg == "-h" || arg == "--help")) {
      cl.help = true;
    } else if (profile.unixConventions && (arg == "-V" || arg == "--version")) {
      cl.version = true;
    } else if (profile.unixConventions && arg == "--preview") {
      cl.preview = true;
    } else if (profile.unixConventions && (arg == "-t" || arg == "--check")) {
      cl.check = true;
    } else if (profile.unixConventions && arg == "--restore") {
      const int words = takeRestoreWords(argc, argv, i, cl);
      cl.bad = words == 0;
      for (int w = 1; w <= words; ++w) {
        taken[static_cast<std::size_t>(i + w)] = true;
      }
    } else if (c == 'n' || c == 'N') {
      cl.nokill = true;
    } else if (c == 'l' || c == 'L') {
      cl.conlog = true;
    } else {
      cl.bad = true;
    }
    if (cl.bad) {
      return cl;
    }
  }
  // A restore is no run: neither shown first nor checked.
  cl.bad = cl.restore && (cl.preview || cl.check);
  for (int i = 1; i < argc && !cl.controlPath; ++i) {
    if (!taken[static_cast<std::size_t>(i)] && !isSwitch(profile, argv[i])) {
      cl.controlPath = argv[i];
    }
  }
  return cl;
}

// Fatal messages: standard error where a Unix tool writes them, so that
// a cron job whose output goes to /dev/null still mails its errors.
void sayError(Host& host, const BuildProfile& profile, std::string_view text) {
  if (profile.unixConventions) {
    host.writeErrorConsole(text);
  } else {
    host.writeConsole(text);
  }
}

std::string usageText(const BuildProfile& profile, const std::string& name) {
  if (!profile.unixConventions) {
    return "\nUsage: " + name +
           " [config] [-n]\nThe -n switch forces nokillmode to YES\n";
  }
  return "\nUsage: " + name +
         " [config] [-n] [-L]\n"
         "       " +
         name +
         " -t [config]\n"
         "       " +
         name +
         " [config] --restore ADDRESS|all [YYYY-MM-DD] [-n]\n"
         "  config         the control file (default: ostrel.ctl beside the\n"
         "                 program, else " +
         std::string(profile.systemControlFile) +
         ")\n"
         "  -n             nokill mode: decide and report, change and send "
         "nothing\n"
         "  -L             copy every log line to the console\n"
         "  --preview      show what a kill run would do, as \"would\" lines "
         "on\n"
         "                 the console, and change nothing anywhere\n"
         "  -t, --check    check the settings and every place, report every\n"
         "                 problem; run nothing, write nothing\n"
         "  --restore ADDRESS|all [YYYY-MM-DD]\n"
         "                 put back from the attic (ATTIC) what the day's\n"
         "                 kill run took from the link, or from every link;\n"
         "                 the day defaults to the latest; with -n only say\n"
         "                 what would be put back\n"
         "  -h, --help     show this text\n"
         "  -V, --version  show the version\n";
}

std::string programFileName(const BuildProfile& profile,
                            std::string_view programPath) {
  const std::size_t cut = programPath.rfind(profile.separator);
  return std::string(cut == std::string_view::npos
                         ? programPath
                         : programPath.substr(cut + 1));
}

// Puts the saved working directory back on every way out of a run, so one
// process can run many times.
class WorkingDirectory {
 public:
  WorkingDirectory(Host& host, const std::string& programDir) : host_(host) {
    if (programDir.empty()) {
      return;  // started through PATH: stay where we are
    }
    saved_ = host_.currentDirectory();
    restore_ = saved_ && host_.changeDirectory(programDir).ok();
  }
  ~WorkingDirectory() { restore(); }
  void restore() {
    if (restore_) {
      std::ignore = host_.changeDirectory(*saved_);
      restore_ = false;
    }
  }

 private:
  Host& host_;
  std::optional<std::string> saved_;
  bool restore_ = false;
};

// Releases the control file's lock on every way out of a run, so one
// process can run many times.
class RunLock {
 public:
  explicit RunLock(Host& host) : host_(host) {}
  ~RunLock() { host_.unlockRun(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  Host& host_;
};

// " (acting as user ...)" for a run that took another user's rights.
std::string actingAs(const std::string& user) {
  return user.empty() ? std::string() : " (acting as user " + user + ")";
}

// OUTBOUND and PKTDIR must be directories the run may write before a link
// is touched: otherwise every link would be skipped as busy, or mail killed
// whose requests cannot be sent.
std::optional<ControlError> missingDirectory(Host& host,
                                             const BuildProfile& profile,
                                             const Settings& settings,
                                             const std::string& actingUser) {
  std::vector<std::pair<std::string, std::string>> places{
      {"OUTBOUND", settings.text(Keyword::kOutbound)},
      {"PKTDIR", settings.text(Keyword::kPktDir)}};
  if (settings.attic) {
    // An attic that cannot take what a kill moves would lose it.
    places.emplace_back("ATTIC", settings.attic->path);
  }
  for (const auto& [name, path] : places) {
    const std::string shown = shownPath(host, profile, path);
    if (host.pathKind(path) != PathKind::kDirectory) {
      return ControlError{"\nError: " + name +
                          " directory not found: " + shown + "\n"};
    }
    if (const std::string why = host.whyNotWritable(path); !why.empty()) {
      return ControlError{"\nError: " + name + " directory not writable: " +
                          shown + ": " + why + actingAs(actingUser) + "\n"};
    }
  }
  return std::nullopt;
}

// A file the run needs could not be opened: fatal, with the host's reason
// and, for a run that took another user's rights, that user.
ControlError cantOpen(Host& host, const BuildProfile& profile,
                      const std::string& path, const HostStatus& failure,
                      const std::string& actingUser) {
  const std::string& why = failure.reason();
  ControlError error =
      fatalFileError("Can't open ", shownPath(host, profile, path));
  if (!why.empty() || !actingUser.empty()) {
    error.message += (why.empty() ? std::string("Failed") : why) +
                     actingAs(actingUser) + "\n";
  }
  return error;
}

// The places and files a run needs before its first link: OUTBOUND and
// PKTDIR (a mistyped directory would skip every link as busy, or kill mail
// whose requests then cannot be sent), the REPORT file and the kill
// report. Why a file could not be opened is said, and for a run with
// another user's rights, that user.
std::optional<ControlError> openRunFiles(RunState& run,
                                         const RunRights& rights) {
  Host& host = run.host;
  const Settings& settings = run.settings;
  std::optional<ControlError> error =
      missingDirectory(host, run.profile, settings, rights.user);
  const auto opening = [&](const std::string& path, const HostStatus& opened) {
    return opened.ok() ? std::optional<ControlError>()
                       : cantOpen(host, run.profile, path, opened, rights.user);
  };
  if (!error && settings.reportSet) {
    const std::string& report = settings.text(Keyword::kReport);
    error = opening(report, createReportFile(host, report, run.report));
  }
  if (!error) {
    error = opening(settings.text(Keyword::kKilledInfo), run.killReport.open());
  }
  return error;
}

// A run that cannot start its work: the message on the console and, so
// that the log says why the run ended, as the log's last lines.
int endBeforeWork(RunState& run, const ControlError& error,
                  RunOutcome& outcome) {
  outcome.fatal = error.message;
  sayError(run.host, run.profile, error.message);
  const std::string_view text = error.message;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) {
      run.log.line(0, text.substr(start, end - start));
    }
    start = end + 1;
  }
  run.log.append("\n\n");
  run.report.drop();
  return 1;
}

// The links, the lists, reports and flag, and the housekeeping. A stop
// request is taken between links: a link once claimed is finished (its
// copies renamed or removed, its flags removed), and what the links so far
// sent is recorded and flagged. Returns the signal that stopped the run,
// or 0.
int doTheWork(RunState& run) {
  Host& host = run.host;
  const Settings& settings = run.settings;
  if (!settings.yes(Keyword::kNoKillMode)) {
    removeLeftTemporaries(run.outbox);
  }
  int stop = 0;
  for (const LinkEntry& link : settings.links) {
    if ((stop = host.stopRequest()) != 0) {
      break;
    }
    scanLink(run, link);
  }
  sendHeldRequests(run);
  writePauseLists(run);
  closeReportFile(host, run.log, settings.text(Keyword::kReport), run.report);
  run.killReport.close();
  if (settings.killedInfoSet) {
    // No later run can erase the record of what this one killed.
    const std::string& report = settings.text(Keyword::kKilledInfo);
    const std::size_t cut = report.rfind(run.profile.separator);
    run.attic.keepCopy(
        report, cut == std::string::npos ? report : report.substr(cut + 1));
  }
  createFlagFile(run);
  if (stop == 0 && (stop = host.stopRequest()) == 0) {
    cleanKillDirs(run);
    cleanKillFiles(run);
    run.attic.expire(run.today);
  }
  return stop;
}

// What the run may change, as its summary and status file say it. A
// preview, where a build has one, is RunMode::kPreview: it says "would be"
// as a nokill run does.
RunMode runModeOf(const Settings& settings) {
  return settings.yes(Keyword::kNoKillMode) ? RunMode::kNokill : RunMode::kKill;
}

// The summary line before the closing line; ostrelx also prints it, unless
// the console already has the log's copy.
void writeSummary(RunState& run) {
  const std::string summary =
      summaryLine(run.tally, run.log.failures(),
                  run.preview ? RunMode::kPreview : runModeOf(run.settings));
  run.log.line(0, summary);
  if (run.profile.unixConventions && !run.settings.yes(Keyword::kConLog)) {
    run.host.writeConsole("\n" + summary + "\n");
  }
}

// The closing lines of a run that got to its work: how it was stopped, if
// it was, its summary (a run's, not a restore's) and how long it took.
int endTheRun(RunState& run, int stop, WorkingDirectory& workingDirectory,
              std::int64_t startSeconds, RunOutcome* outcome) {
  if (stop != 0) {
    run.log.line(0, {"Interrupted by signal ", std::to_string(stop)});
  }
  if (outcome != nullptr) {
    outcome->signal = stop;
    writeSummary(run);
  }
  run.log.line(0, "Ending. Active ");
  workingDirectory.restore();
  const std::int64_t seconds = run.host.currentSeconds() - startSeconds;
  run.log.append(std::to_string(seconds < 1 ? 1 : seconds) + " secs.\n\n");
  return stop == 0 ? 0 : kStoppedStatus + stop;
}

// Everything from the open log to the closing line.
int runWithLog(RunState& run, const std::string& controlPath,
               const RunRights& rights, WorkingDirectory& workingDirectory,
               std::int64_t startSeconds, RunOutcome& outcome) {
  Host& host = run.host;
  const Settings& settings = run.settings;
  run.today = todayDayNumber(host);
  run.attic.startRun(host.localNow());
  run.log.append("\n-------- " + logDateStamp(host.localNow()) + ", " +
                 std::string(run.profile.versionText) + " starting.");
  if (!rights.user.empty()) {
    run.log.line(0, {"Acting as user ", rights.user, " (", rights.ids, ")"});
  }
  if (settings.yes(Keyword::kShowConfig)) {
    dumpConfiguration(run.log, settings, controlPath);
  }
  if (settings.yes(Keyword::kNoKillMode)) {
    run.log.line(0, "Running in NOKILL mode");
    if (settings.attic) {
      run.log.line(0, {"A kill run would keep what it kills in the attic ",
                       settings.attic->path});
    }
  }
  if (run.preview) {
    run.log.line(0, "Preview: every change is shown, none is made");
  }
  if (const std::optional<ControlError> error = openRunFiles(run, rights)) {
    return endBeforeWork(run, *error, outcome);
  }
  return endTheRun(run, doTheWork(run), workingDirectory, startSeconds,
                   &outcome);
}

// A restore from the attic (--restore), in the log's frame: the places it
// works in as a run checks them, then the links.
int restoreWithLog(RunState& run, const RunRights& rights,
                   WorkingDirectory& workingDirectory,
                   std::int64_t startSeconds, const RestoreOrder& order,
                   RunOutcome& outcome) {
  Host& host = run.host;
  run.log.append("\n-------- " + logDateStamp(host.localNow()) + ", " +
                 std::string(run.profile.versionText) +
                 " restoring from the attic.");
  if (!rights.user.empty()) {
    run.log.line(0, {"Acting as user ", rights.user, " (", rights.ids, ")"});
  }
  if (run.settings.yes(Keyword::kNoKillMode)) {
    run.log.line(0, "Running in NOKILL mode");
  }
  if (const std::optional<ControlError> error =
          missingDirectory(host, run.profile, run.settings, rights.user)) {
    return endBeforeWork(run, *error, outcome);
  }
  return endTheRun(run, restoreFromAttic(run, order), workingDirectory,
                   startSeconds, nullptr);
}

// Where the control file is: the argument, else beside the program. On
// POSIX a relative argument is taken from where the program was started,
// as every Unix tool does, and without one the installed control file
// serves when there is none beside the program.
std::string controlFilePath(Host& host, const BuildProfile& profile,
                            const CommandLine& cl,
                            const std::string& programDir,
                            const std::optional<std::string>& startDir) {
  std::string path = cl.controlPath
                         ? host.commandArgument(*cl.controlPath)
                         : programDir + std::string(kControlFileName);
  if (!profile.unixConventions) {
    return path;
  }
  if (cl.controlPath && !isAbsolutePath(profile, path) && startDir) {
    return *startDir + profile.separator + path;
  }
  if (!cl.controlPath && host.pathKind(path) == PathKind::kNone &&
      !profile.systemControlFile.empty()) {
    return std::string(profile.systemControlFile);
  }
  return path;
}

// The line that says what to fix when the lock file beside the log could
// not be made: the sysop thinks of the log's directory, not of a file they
// never named. Empty when the directory is there and writable (the lock
// file itself is in the way), or when another user controls it (the
// message says so already).
std::string lockDirectoryAdvice(Host& host, const BuildProfile& profile,
                                const std::string& lockPath,
                                const RunRights& rights) {
  std::string dir = directoryOf(profile, lockPath);
  if (dir.size() > 1) {
    dir.pop_back();  // the separator, but for the root directory's
  }
  const std::string place = dir.empty() ? "." : dir;
  if (host.pathKind(lockPath) != PathKind::kNone ||
      !host.whyNotEntered(lockPath).empty() ||
      (host.pathKind(place) == PathKind::kDirectory &&
       host.whyNotWritable(place).empty())) {
    return {};
  }
  const std::optional<std::string> here =
      dir.empty() ? host.currentDirectory() : std::nullopt;
  const std::string shown =
      dir.empty() ? here.value_or(".") : shownPath(host, profile, dir);
  return "The lock file is made beside the log: the log's directory " + shown +
         " must exist and be writable by " +
         (rights.runUser.empty() ? std::string("the run's user")
                                 : rights.runUser) +
         "\n";
}

// One run at a time on a control file: a second one would send the same
// requests again and share the first one's files. On POSIX any user who can
// read a file can lock it, so the lock is a file of the run's own beside
// the log, which the control file alone names; the other builds lock the
// control file.
std::optional<ControlError> lockTheRun(Host& host, const BuildProfile& profile,
                                       const std::string& logPath,
                                       const std::string& controlPath,
                                       const RunRights& rights) {
  const std::string lockPath = lockPathOf(profile, logPath, controlPath);
  const LockAttempt locked = host.lockRun(lockPath);
  if (locked.result == LockResult::kHeldByAnother) {
    return fatalFileError("Already running with ", controlPath);
  }
  if (locked.result == LockResult::kCannotTake && profile.unixConventions) {
    ControlError error =
        cantOpen(host, profile, lockPath, locked.status, rights.user);
    error.message += lockDirectoryAdvice(host, profile, lockPath, rights);
    return error;
  }
  return std::nullopt;
}

// The one line a run that met failures, or held its requests back, leaves
// on standard error.
std::string failureSummary(const std::string& program, int failures,
                           bool logWritten, const std::string& shownLog,
                           const std::string& heldBack) {
  std::string text = program + ": ";
  if (!heldBack.empty()) {
    text +=
        heldBack + (failures > 0 || !logWritten ? "; " : "; see " + shownLog);
  }
  if (failures > 0) {
    text += std::to_string(failures) +
            (failures == 1 ? " operation" : " operations") + " failed; see " +
            shownLog;
  }
  if (!logWritten) {
    text += std::string(failures > 0 ? "; " : "") + "the log " + shownLog +
            " could not be written whole";
  }
  return text + "\n";
}

// The program's directory as an absolute path: a shell passes the path as
// typed, and the default control file and the working directory must not
// depend on where the program was started.
std::string startedProgramDirectory(
    const BuildProfile& profile, const std::string& programPath,
    const std::optional<std::string>& startDir) {
  std::string programDir = programDirectory(profile, programPath);
  if (!programDir.empty() && !isAbsolutePath(profile, programDir) && startDir) {
    programDir = *startDir + profile.separator + programDir;
  }
  return programDir;
}

// The usage text: asked for on standard output, after a bad switch as an
// error.
int showUsage(Host& host, const BuildProfile& profile, const CommandLine& cl,
              const std::string& programPath) {
  const std::string usage =
      usageText(profile, programFileName(profile, programPath));
  if (cl.help) {
    host.writeConsole(usage);
    return 0;
  }
  sayError(host, profile, usage);
  return 1;
}

// What --restore asks for, once the control file says what the main
// address and the attic are.
std::optional<ControlError> restoreOrderOf(const Settings& settings,
                                           const CommandLine& cl,
                                           const std::string& controlPath,
                                           RestoreOrder& order) {
  if (!settings.attic) {
    return ControlError{"\nError: --restore needs an ATTIC in " + controlPath +
                        "\n"};
  }
  std::string text = *cl.restore;
  order.day = cl.restoreDay;
  if (equalsNoCase(text, "all")) {
    return std::nullopt;
  }
  FtnAddress address;
  if (parseAddress(text, settings.mainAddress, address) != 0) {
    return ControlError{
        "\nError: not an address for --restore: " + *cl.restore + "\n"};
  }
  order.link = address;
  return std::nullopt;
}

// What the start-up steps leave for the run.
struct Prepared {
  std::string programName;  // as the failure line names the program
  bool preview = false;
  Settings settings;
  RunRights rights;
  PauseState pauses;
  // The run's rights are settled: from here on its end is recorded.
  bool settled = false;
  bool locked = false;  // the run holds its lock
  // STATUSFILE, taken from the working directory of the run's start: the
  // closing steps go back to the directory the program was started in.
  std::string statusPath;
  std::optional<RestoreOrder> restore;  // a restore, not a run
};

// STATUSFILE as a path that does not depend on the working directory.
std::string statusPathOf(Host& host, const BuildProfile& profile,
                         const Settings& settings) {
  const std::string& path = settings.text(Keyword::kStatusFile);
  if (path.empty() || isAbsolutePath(profile, path)) {
    return path;
  }
  const std::optional<std::string> here = host.currentDirectory();
  if (!here) {
    return path;
  }
  const bool ends = !here->empty() && here->back() == profile.separator;
  return *here + (ends ? "" : std::string(1, profile.separator)) + path;
}

// The start-up steps, in their order: the control file, the rights the run
// acts with (before it opens anything the control file names: from then on
// it can do no more than the user who may change those places), the
// password list, the run's lock and the pause lists. The first that fails
// gives the run's fatal message.
std::optional<ControlError> prepareRun(Host& host, const BuildProfile& profile,
                                       const CommandLine& cl,
                                       const std::string& controlPath,
                                       Prepared& prepared) {
  Settings& settings = prepared.settings;
  if (auto error = loadControlFile(host, profile, controlPath, settings)) {
    return error;
  }
  prepared.rights =
      host.takeRunRights(runPaths(profile, settings, controlPath));
  if (!prepared.rights.error.empty()) {
    return ControlError{prepared.rights.error};
  }
  prepared.settled = true;
  prepared.statusPath = statusPathOf(host, profile, settings);
  if (auto error = loadPasswordList(host, profile, settings)) {
    return error;
  }
  if (auto error = lockTheRun(host, profile, settings.text(Keyword::kLog),
                              controlPath, prepared.rights)) {
    return error;
  }
  prepared.locked = true;
  if (auto error = readPauseLists(host, profile, settings, prepared.pauses)) {
    return error;
  }
  if (cl.nokill) {
    settings.setYes(Keyword::kNoKillMode);
  }
  if (cl.conlog) {
    settings.setYes(Keyword::kConLog);
  }
  if (cl.preview) {
    // What a kill run would do, told on the console instead of the log.
    settings.setNo(Keyword::kNoKillMode);
    settings.setYes(Keyword::kConLog);
  }
  if (cl.restore) {
    if (auto error = restoreOrderOf(settings, cl, controlPath,
                                    prepared.restore.emplace())) {
      return error;
    }
    // The sysop who asked for it watches every step.
    settings.setYes(Keyword::kConLog);
  }
  host.setCreationTimeMode(settings.yes(Keyword::kUseCreaTime) &&
                           profile.honoursCreationTime);
  return std::nullopt;
}

// Opens the log and runs; a run that could not do all it had to ends with
// the failure status on POSIX.
int runWithItsLog(Host& host, const BuildProfile& profile, Prepared& prepared,
                  const std::string& controlPath,
                  WorkingDirectory& workingDirectory, std::int64_t startSeconds,
                  RunOutcome& outcome) {
  Settings& settings = prepared.settings;
  const std::string& logPath = settings.text(Keyword::kLog);
  // A preview writes its log on the console only.
  const OpenedFile opened =
      prepared.preview ? OpenedFile{} : host.openFile(logPath, "a");
  std::FILE* logFile = opened.file;
  if (logFile == nullptr && !prepared.preview) {
    outcome.fatal =
        cantOpen(host, profile, logPath, opened.status, prepared.rights.user)
            .message;
    sayError(host, profile, outcome.fatal);
    return 1;
  }
  Log log(host);
  log.attach(logFile, settings.yes(Keyword::kConLog));
  // A nokill run's rule, at the door: nothing it found may change.
  std::optional<NokillGate> gate;
  if (settings.yes(Keyword::kNoKillMode)) {
    gate.emplace(host, profile, settings, killedRecordPathOf(profile, logPath));
  }
  RunState run(gate ? *gate : host, profile, settings, log);
  run.preview = prepared.preview;
  run.pauses = std::move(prepared.pauses);
  // Where the run may surely write: beside the log, not where the program
  // happens to be installed.
  run.killReport.setRecordPath(killedRecordPathOf(profile, logPath));
  const std::string shownLog = shownPath(host, profile, logPath);
  int status = prepared.restore
                   ? restoreWithLog(run, prepared.rights, workingDirectory,
                                    startSeconds, *prepared.restore, outcome)
                   : runWithLog(run, controlPath, prepared.rights,
                                workingDirectory, startSeconds, outcome);
  const bool logWritten = log.close();
  // Requests held back by MAXPAUSE wait for the sysop: a failure too.
  const std::string heldBack = heldBackSummary(run);
  outcome.log = logWritten ? LogState::kComplete : LogState::kIncomplete;
  outcome.tally = std::move(run.tally);
  outcome.failures = log.failures();
  outcome.failureRecords = log.failureRecords();
  if (status == 0 && profile.unixConventions && !prepared.preview &&
      (log.failures() > 0 || !logWritten || !heldBack.empty())) {
    // A run that could not do all it had to is no success to a scheduler:
    // cron mails this line, systemd marks the job failed.
    status = kFailedStatus;
    sayError(host, profile,
             failureSummary(prepared.programName, log.failures(), logWritten,
                            shownLog, heldBack));
  }
  return status;
}

// The fatal message as one text: its line breaks at both ends go.
std::string fatalText(std::string_view message) {
  while (!message.empty() && message.front() == '\n') {
    message.remove_prefix(1);
  }
  while (!message.empty() && message.back() == '\n') {
    message.remove_suffix(1);
  }
  return std::string(message);
}

// Writes STATUSFILE at the end of a run whose rights were settled (with
// them unsettled, a root run must write nowhere) and returns the run's
// status: a status file that could not be written is said, and on POSIX
// fails the run, as a failed operation does.
int recordStatus(Host& host, const BuildProfile& profile,
                 const Prepared& prepared, RunOutcome& outcome, int status) {
  if (!prepared.settled || prepared.statusPath.empty()) {
    return status;
  }
  outcome.fatal = fatalText(outcome.fatal);
  outcome.exitStatus = status;
  outcome.end = host.currentSeconds();
  const std::string failed = writeStatusFile(
      host, prepared.statusPath, statusJson(outcome), prepared.locked);
  if (failed.empty()) {
    return status;
  }
  sayError(host, profile,
           prepared.programName + ": the status file was not written: " +
               displayText(failed) + "\n");
  return status == 0 && profile.unixConventions ? kFailedStatus : status;
}

// The run itself (or its preview, or a restore) from the start-up steps to
// the status file, with the signals watched and the lock held throughout.
int runOrPreview(Host& host, const BuildProfile& profile, const CommandLine& cl,
                 const std::string& controlPath, const std::string& programPath,
                 WorkingDirectory& workingDirectory,
                 std::int64_t startSeconds) {
  host.watchSignals();
  // A preview is the kill run itself, on a host that records its changes.
  const std::unique_ptr<Host> preview =
      cl.preview ? makePreviewHost(host) : nullptr;
  Host& runHost = preview ? *preview : host;
  RunLock lock(runHost);
  Prepared prepared;
  prepared.programName = programFileName(profile, programPath);
  prepared.preview = preview != nullptr;
  RunOutcome outcome;
  outcome.version = std::string(profile.versionText);
  outcome.controlFile = controlPath;
  outcome.start = startSeconds;
  int status = 0;
  if (auto error = prepareRun(runHost, profile, cl, controlPath, prepared)) {
    sayError(host, profile, error->message);
    outcome.fatal = error->message;
    status = 1;
  } else {
    status = runWithItsLog(runHost, profile, prepared, controlPath,
                           workingDirectory, startSeconds, outcome);
  }
  outcome.mode = prepared.preview ? RunMode::kPreview
                 : cl.nokill      ? RunMode::kNokill
                                  : runModeOf(prepared.settings);
  // A preview's status file is recorded by its host, like every change; a
  // restore leaves the last run's in place.
  if (!prepared.restore) {
    status = recordStatus(runHost, profile, prepared, outcome, status);
  }
  return status;
}

}  // namespace

int runBuild(int argc, const char* const* argv, const BuildProfile& profile) {
  const std::unique_ptr<Host> host = makeHost();
  if (profile.searchStyle == SearchStyle::kHost) {
    return runProgram(argc, argv, profile, *host);
  }
  SearchRules rules(*host, profile.searchStyle);
  return runProgram(argc, argv, profile, rules);
}

std::string buildDateText(std::string_view compilerDate) {
  std::string text(compilerDate);
  if (text.size() > 4 && text[4] == ' ') {
    text[4] = '0';
  }
  return text;
}

std::string bannerText(const BuildProfile& profile,
                       std::string_view buildDate) {
  return "\n" + std::string(profile.versionText) + " " +
         std::string(kMakerNotice) + " (" + buildDateText(buildDate) +
         ")\nNo warranty! Use at your own risk!\n";
}

std::string programDirectory(const BuildProfile& profile,
                             std::string_view programPath) {
  const std::size_t cut = programPath.rfind(profile.separator);
  return cut == std::string_view::npos
             ? std::string()
             : std::string(programPath.substr(0, cut + 1));
}

int runProgram(int argc, const char* const* argv, const BuildProfile& profile,
               Host& host) {
  const std::int64_t startSeconds = host.currentSeconds();
  const CommandLine cl = parseCommandLine(profile, argc, argv);
  if (cl.version && !cl.bad) {
    host.writeConsole(std::string(profile.versionText) + "\n");
    return 0;
  }
  if (profile.setsConsoleTitle) {
    host.saveAndSetConsoleTitle(profile.versionText);
  }
  host.writeConsole(bannerText(profile, __DATE__));
  const std::string programPath = host.programPath(argc > 0 ? argv[0] : "");
  const std::optional<std::string> startDir = host.currentDirectory();
  const std::string programDir =
      startedProgramDirectory(profile, programPath, startDir);
  std::optional<WorkingDirectory> workingDirectory;
  if (!profile.unixConventions) {
    workingDirectory.emplace(host, programDir);
  }
  if (cl.bad || cl.help) {
    return showUsage(host, profile, cl, programPath);
  }
  const std::string controlPath =
      controlFilePath(host, profile, cl, programDir, startDir);
  if (profile.unixConventions) {
    // Relative paths in the control file are taken from its directory,
    // never from where the program is installed.
    workingDirectory.emplace(host, directoryOf(profile, controlPath));
  }
  if (cl.check) {
    return checkConfiguration(host, profile, controlPath);
  }
  const int status = runOrPreview(host, profile, cl, controlPath, programPath,
                                  *workingDirectory, startSeconds);
  // A run stopped by Ctrl-C has ended as well, only sooner.
  const bool ended =
      status == 0 || status == kFailedStatus || status > kStoppedStatus;
  if (ended && profile.setsConsoleTitle) {
    host.restoreConsoleTitle();
  }
  return status;
}

}  // namespace ostrel
