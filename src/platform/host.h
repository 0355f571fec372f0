#pragma once

// The core's only door to the operating system. One implementation per host
// (platform/posix, platform/win32); tests add a fake over a temporary
// directory (clock and console its own) or a wrapper
// that fails chosen calls. Nothing here logs or exits: every call reports
// failure by its result, and the caller writes the log line or the message.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "platform/name_case.h"

namespace ostrel {

// A local date and time as the clock gives it.
struct LocalTime {
  int year = 1980;  // full year
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;   // 0..59
  int second = 0;   // 0..59
  int weekday = 2;  // 0 = Sunday (1 January 1980 was a Tuesday)
};

// Directory-search kinds: files only, or files and directories.
constexpr int kSearchFiles = 0;
constexpr int kSearchDirectories = 16;

// What a host keeps between findFirst and findNext; each host defines it.
struct SearchState;

// One directory-search result and the state of the search that gave it.
struct DirEntry {
  std::string name;         // without directory
  std::uint32_t size = 0;   // low 32 bits of the size
  std::uint16_t date = 0;   // DOS date, local time
  std::uint16_t time = 0;   // DOS time, local time
  int kind = kSearchFiles;  // the kind the search was started with
  std::shared_ptr<SearchState> search;
  // Names the search passed over because the program cannot hold them as
  // the system keeps them (Windows: no exact form in the console code
  // page), shown with "?" for what cannot be shown. Such a name would
  // stand for another file, or for none, so no entry is returned for it;
  // the caller says so. Set by findFirst for the whole search, also when
  // it finds nothing.
  std::vector<std::string> skipped;
};

enum class PathKind { kNone, kFile, kDirectory, kOther };

// What became of a try to take the run's lock.
enum class LockResult { kHeld, kHeldByAnother, kCannotTake };

// A file or directory the control file names, as the messages call it.
struct RunPath {
  std::string keyword;  // "OUTBOUND", "LOG", "control file", ...
  std::string path;
  // A file whose owner decides what the run does (the control file, the
  // password list), not only its directory.
  bool file = false;
};

// Whose rights a run acts with.
struct RunRights {
  std::string user;   // the user whose rights the run took; empty: unchanged
  std::string ids;    // that user's ids as the log shows them
  std::string error;  // why the run must not go on; empty when it may
  // The user the run acts as from now on (the one it took, or its own), as
  // messages name it ("user ftn", "uid 1234" for an id without a name);
  // empty where the host does not say.
  std::string runUser;
};

class Host {
 public:
  virtual ~Host() = default;

  // Calendar time in whole seconds; the run time is measured with it.
  virtual std::int64_t currentSeconds() = 0;
  // The current local date and time.
  virtual LocalTime localNow() = 0;
  // Hundredths of the current second, 0 to 99.
  virtual int currentHundredths() = 0;
  // Lets `milliseconds` pass without using the processor.
  virtual void sleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  // Writes `text` to standard output unchanged (banner, messages, log copy).
  virtual void writeConsole(std::string_view text) = 0;
  // Writes `text` to standard error, where a Unix tool's errors go.
  virtual void writeErrorConsole(std::string_view text) { writeConsole(text); }

  // Saves the console title and shows `title` instead; puts the saved one
  // back. Only builds whose profile says so call them; others keep the
  // console as it is.
  virtual void saveAndSetConsoleTitle(std::string_view title) {
    static_cast<void>(title);
  }
  virtual void restoreConsoleTitle() {}

  // The program's own path, given the first word of the command line: a
  // host that knows the full path (Windows, when started through PATH)
  // gives that instead.
  virtual std::string programPath(std::string_view argv0) {
    return std::string(argv0);
  }
  // A word of the command line as the program holds names (Windows passes
  // it in the ANSI code page; names inside the program are OEM).
  virtual std::string commandArgument(std::string_view arg) {
    return std::string(arg);
  }

  // Which letters of a name are the same in another case, as the host's
  // file system takes them: names are compared and matched with it.
  virtual const NameCase& nameCase() { return NameCase::ascii(); }

  // A run started by the superuser takes for good the rights of the one
  // other user who may change a directory on the way to any of `paths`, as
  // written and with its links resolved (or a file marked `file`): such a
  // user could point the run anywhere by a link, and so must never gain
  // more than their own rights through it. Where no other user may change
  // them, the run keeps its rights; where two users or any user may, or a
  // group the user is not in, the run must not go on. A host without
  // users says so by changing nothing. Every host answers this itself: a
  // forgotten answer must not keep a root run's rights.
  virtual RunRights takeRunRights(const std::vector<RunPath>& paths) = 0;

  // Directories a run that kept the superuser's rights would not enter,
  // since another user controls them, and that were not given before:
  // each "<directory> (<who controls it>)", once a run. A host without
  // users refuses none, and says so itself.
  virtual std::vector<std::string> newRefusals() = 0;
  // Why the directory of `path` is not entered (as above), or empty.
  virtual std::string whyNotEntered(const std::string& path) = 0;

  // Locks the run on the file at `path`, so that a second run on it stops:
  // the lock ends with the process however it ends, and with unlockRun.
  // The POSIX host makes the file when it is missing (mode 0600, never
  // through a link) and locks only a regular file; the Win32 host locks an
  // existing file. Says whether it is held, held by another run, or cannot
  // be taken (lastFailure says why).
  virtual LockResult lockRun(const std::string& path) = 0;
  virtual void unlockRun() = 0;

  // From now on a stop request (Ctrl-C, the scheduler stopping the job)
  // is only noted, for the run to stop at its next safe point, and a
  // console that went away is a failed write, not the end of the process.
  virtual void watchSignals() {}
  // The signal number of the first stop request since watchSignals, or 0.
  virtual int stopRequest() { return 0; }

  // The system's words for why the last creation (createExclusive,
  // createFile), open (openFile, lockRun), deletion, rename, publication or
  // sync failed; empty when the name was taken, which is no failure of the
  // system, or when the host cannot say.
  virtual std::string lastFailure() { return {}; }
  // True when that failure was that the file or its directory is not there.
  virtual bool lastFailureMissing() { return false; }
  // True when lastFailure gives the system's words for every failure, so
  // that an empty one means that the name was taken.
  virtual bool explainsFailures() { return false; }

  // The working directory, or nothing when it cannot be read.
  virtual std::optional<std::string> currentDirectory() = 0;
  // Makes `path` the working directory. Returns 0 on success.
  [[nodiscard]] virtual int changeDirectory(const std::string& path) = 0;

  // Time stamps of searches: creation time (where the file system keeps
  // one) instead of last-write time.
  virtual void setCreationTimeMode(bool on) = 0;

  // Starts a search for `pattern` (a path whose last component may hold the
  // wildcards "*" and "?", matched without regard to case as nameCase
  // says; "*.*" matches every name). Returns 0 and fills `entry` with the first
  // match, or nonzero when nothing matches or the directory does not exist.
  // Names are returned in a stable order.
  virtual int findFirst(const std::string& pattern, DirEntry& entry,
                        int kind) = 0;
  // Fills `entry` with the next match; nonzero when there is none.
  virtual int findNext(DirEntry& entry) = 0;
  // Ends the search; always safe to call.
  virtual void findClose(DirEntry& entry) { entry.search.reset(); }

  // False only when the host knows without asking the system, from a
  // directory it read a moment ago, that nothing by that name (in any case)
  // is there. For the names the program builds itself (flow files, flags,
  // boxes): one that another program makes meanwhile is found on the next
  // run, as if it had come a moment later.
  virtual bool mightExist(const std::string& path) {
    static_cast<void>(path);
    return true;
  }

  // What is at `path` (an existing name may differ in case).
  virtual PathKind pathKind(const std::string& path) = 0;
  // Empty when the run may make and remove files in the directory `path`,
  // else the system's words for why not.
  virtual std::string whyNotWritable(const std::string& path) = 0;
  // True when `path` (found in any case) is itself a symbolic link (or
  // another kind of link the system follows).
  virtual bool isSymbolicLink(const std::string& path) = 0;
  // Creates one directory. Returns 0 on success.
  [[nodiscard]] virtual int makeDirectory(const std::string& path) = 0;
  // Removes an empty directory. Returns 0 on success.
  virtual int removeDirectory(const std::string& path) = 0;
  // Creates an empty file that must not exist yet, in any case of its name
  // (flags, packets). Returns 0 on success.
  [[nodiscard]] virtual int createExclusive(const std::string& path) = 0;

  // Gives the file `from` the name `to`, which must not exist yet in any
  // case: a complete file appears under its final name in one step, and a
  // file of another program is never replaced. Returns 0 on success.
  [[nodiscard]] virtual int publishFile(const std::string& from,
                                        const std::string& to) = 0;

  // Creates `path` for writing with the stdio `mode` ("w" or "wb"): the
  // name must not exist yet in any case, and the file is never made through
  // a symbolic link, so that a name another user planted is never written
  // through. `replaces`, when not empty, names the file this one is to be
  // renamed over: the new file takes its owner, group and permission bits.
  // Otherwise it takes its directory's owner and group where the run may
  // give them. A `secret` file (packets: they carry passwords) is not
  // readable by other users. Returns nullptr on failure.
  virtual std::FILE* createFile(const std::string& path, const char* mode,
                                const std::string& replaces = {},
                                bool secret = false) {
    static_cast<void>(replaces);
    static_cast<void>(secret);
    return createExclusive(path) == 0 ? openFile(path, mode) : nullptr;
  }

  // Opens `path` with a C stdio `mode`: "r" and "rb" read, "a" appends, "w"
  // and "wb" empty an existing file or make a new one. Only a regular file
  // is opened, never through a final symbolic link and without waiting on
  // a FIFO or device: outside files are the mailer user's to plant. Returns
  // nullptr on failure; the caller reports "Can't open " and the path.
  virtual std::FILE* openFile(const std::string& path, const char* mode) = 0;
  // Opens the sysop's own configuration files (control file, password
  // list) for reading: these may be symbolic links of the sysop's making.
  virtual std::FILE* openSettingsFile(const std::string& path) {
    return openFile(path, "rb");
  }
  // The whole text of `path`, read as openFile(path, "r") reads it, when
  // it holds at most `limit` bytes; nothing when it cannot be opened or is
  // bigger. For the many small files a run reads once (TICs, flow files).
  virtual std::optional<std::string> readSmallFile(const std::string& path,
                                                   std::size_t limit) {
    std::FILE* file = openFile(path, "r");
    if (file == nullptr) {
      return std::nullopt;
    }
    std::optional<std::string> text = readStream(file, limit + 1);
    std::fclose(file);
    if (text && text->size() > limit) {
      return std::nullopt;
    }
    return text;
  }
  // The start of `path`, at most `limit` bytes of it, read with as few
  // calls as the host can (it may end anywhere, even inside a line, and
  // before the end of the file); nothing when it cannot be opened or read.
  virtual std::optional<std::string> readFileStart(const std::string& path,
                                                   std::size_t limit) {
    std::FILE* file = openFile(path, "r");
    if (file == nullptr) {
      return std::nullopt;
    }
    std::optional<std::string> text = readStream(file, limit);
    std::fclose(file);
    return text;
  }
  // Pushes what was written to `file` to the disk, so that a file renamed
  // into place after it survives a power cut. Returns 0 on success.
  [[nodiscard]] virtual int syncFile(std::FILE* file) {
    return std::fflush(file) == 0 ? 0 : 1;
  }

  // Removes a file. Returns 0 on success; the caller logs "Can't delete ".
  [[nodiscard]] virtual int deleteFile(const std::string& path) = 0;
  // Replaces `to` by `from` in one step, also when `to` exists. Returns 0 on
  // success; on failure both files are as they were.
  [[nodiscard]] virtual int renameFile(const std::string& from,
                                       const std::string& to) = 0;
};

// The host of the build being linked (one definition per host library).
std::unique_ptr<Host> makeHost();

}  // namespace ostrel
