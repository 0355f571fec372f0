#pragma once

// The core's only door to the operating system. One implementation per host
// (platform/posix, platform/win32); tests add a fake over a temporary
// directory (clock and console its own) or a wrapper
// that fails chosen calls. Nothing here logs or exits: every call reports
// failure by its result, and the caller writes the log line or the message.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// Whether a failure was that the file, or a directory on its way, is not
// there: a file the mailer sent meanwhile, not a fault of the system.
enum class Missing { kNo, kYes };

// What a host call that can fail says of itself: success, a name that was
// already taken (an exclusive creation: no fault of the system, so no
// words), or a failure with the system's code and words. Each host makes
// its failures in one helper of its own, from errno or GetLastError, so a
// reason can only come with the call that failed.
class [[nodiscard]] HostStatus {
 public:
  HostStatus() = default;  // success
  static HostStatus nameTaken() {
    HostStatus status;
    status.kind_ = Kind::kTaken;
    return status;
  }
  static HostStatus failed(int code, std::string reason, Missing missing) {
    HostStatus status;
    status.kind_ = Kind::kFailed;
    status.code_ = code;
    status.reason_ = std::move(reason);
    status.missing_ = missing;
    return status;
  }

  bool ok() const { return kind_ == Kind::kOk; }
  // The name existed already, in some case.
  bool taken() const { return kind_ == Kind::kTaken; }
  bool missing() const {
    return kind_ == Kind::kFailed && missing_ == Missing::kYes;
  }
  // The host's own number (errno, a Win32 error); 0 unless failed.
  int code() const { return code_; }
  // The system's words; empty on success and for a taken name.
  const std::string& reason() const { return reason_; }

 private:
  enum class Kind { kOk, kTaken, kFailed };
  Kind kind_ = Kind::kOk;
  int code_ = 0;
  std::string reason_;
  Missing missing_ = Missing::kNo;
};

// A failure of a C library call, in its words for `error` (an errno).
inline HostStatus stdioFailure(int error) {
  return HostStatus::failed(
      error, std::strerror(error != 0 ? error : EIO),
      error == ENOENT || error == ENOTDIR ? Missing::kYes : Missing::kNo);
}

// A stream a host opened (the caller's to close), or why it could not.
struct OpenedFile {
  std::FILE* file = nullptr;
  HostStatus status;
};

// A whole text a host read, or why it could not. No text with a status
// that is ok: the file was bigger than the limit asked for.
struct ReadText {
  std::optional<std::string> text;
  HostStatus status;
};

// What became of a try to take the run's lock.
enum class LockResult { kHeld, kHeldByAnother, kCannotTake };

// The lock's state, and why it cannot be taken.
struct LockAttempt {
  LockResult result = LockResult::kCannotTake;
  HostStatus status;
};

// A file or directory the control file names, as the messages call it.
struct RunPath {
  std::string keyword;  // "OUTBOUND", "LOG", "control file", ...
  std::string path;
  // A file whose owner decides what the run does (the control file, the
  // password list), not only its directory.
  bool file = false;
};

// Something a host has to tell the log.
struct HostNote {
  enum class Kind {
    kRefused,  // a directory not entered: "<directory> (<who controls it>)"
    kWould,    // a change recorded instead of made: "would delete <path>"
  };
  Kind kind;
  std::string text;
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

// The clock a run reads: nothing here can fail.
class HostClock {
 public:
  virtual ~HostClock() = default;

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
};

// The console a run speaks on: the banner, messages and the log's copy.
class HostConsole {
 public:
  virtual ~HostConsole() = default;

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
};

// The file system, the run's rights and lock, and the process: every call
// that can fail says why in its result, and every answer that keeps a run
// safe is the host's own (no default body).
class Host : public HostClock, public HostConsole {
 public:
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
  // What takeRunRights would decide for `paths` (the user and ids, or why
  // the run must not go on), without taking or giving up any right: for
  // a message that may quote a file only root and the run's own user
  // control, and for a check that says what a run would do. A run not
  // started by the superuser, or a host without users: nothing.
  virtual RunRights judgeRunRights(const std::vector<RunPath>& paths) = 0;

  // What the host has to tell the log since it was last asked, said before
  // the log's next line: the directories a run that kept the superuser's
  // rights would not enter, since another user controls them, each
  // "<directory> (<who controls it>)" once a run (a host without users
  // refuses none, and says so itself); and the changes a preview recorded
  // instead of making them.
  virtual std::vector<HostNote> newNotes() = 0;
  // Why the directory of `path` is not entered (as above), or empty.
  virtual std::string whyNotEntered(const std::string& path) = 0;

  // Locks the run on the file at `path`, so that a second run on it stops:
  // the lock ends with the process however it ends, and with unlockRun.
  // The POSIX host makes the file when it is missing (mode 0600, never
  // through a link) and locks only a regular file; the Win32 host locks an
  // existing file. Says whether it is held, held by another run, or cannot
  // be taken, and why not.
  virtual LockAttempt lockRun(const std::string& path) = 0;
  virtual void unlockRun() = 0;

  // From now on a stop request (Ctrl-C, the scheduler stopping the job)
  // is only noted, for the run to stop at its next safe point, and a
  // console that went away is a failed write, not the end of the process.
  virtual void watchSignals() {}
  // The signal number of the first stop request since watchSignals, or 0.
  virtual int stopRequest() { return 0; }

  // The working directory, or nothing when it cannot be read.
  virtual std::optional<std::string> currentDirectory() = 0;
  // Makes `path` the working directory.
  virtual HostStatus changeDirectory(const std::string& path) = 0;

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
  // Empty when the run may write the existing file `path` (append to it,
  // or empty it), else the system's words for why not. Writes nothing.
  virtual std::string whyNotWritableFile(const std::string& path) = 0;
  // True when `path` (found in any case) is itself a symbolic link (or
  // another kind of link the system follows).
  virtual bool isSymbolicLink(const std::string& path) = 0;
  // Creates one directory.
  virtual HostStatus makeDirectory(const std::string& path) = 0;
  // Removes an empty directory.
  virtual HostStatus removeDirectory(const std::string& path) = 0;
  // Creates an empty file that must not exist yet, in any case of its name
  // (flags, packets); a name that exists is taken().
  virtual HostStatus createExclusive(const std::string& path) = 0;

  // Gives the file `from` the name `to`, which must not exist yet in any
  // case: a complete file appears under its final name in one step, and a
  // file of another program is never replaced.
  virtual HostStatus publishFile(const std::string& from,
                                 const std::string& to) = 0;

  // Creates `path` for writing with the stdio `mode` ("w" or "wb"): the
  // name must not exist yet in any case, and the file is never made through
  // a symbolic link, so that a name another user planted is never written
  // through. `replaces`, when not empty, names the file this one is to be
  // renamed over: the new file takes its owner, group and permission bits.
  // Otherwise it takes its directory's owner and group where the run may
  // give them. A `secret` file (packets: they carry passwords) is not
  // readable by other users. Every host answers this itself: owners and
  // secrecy are a host's to give, and a forgotten answer would leave
  // passwords readable.
  virtual OpenedFile createFile(const std::string& path, const char* mode,
                                const std::string& replaces = {},
                                bool secret = false) = 0;

  // Opens `path` with a C stdio `mode`: "r" and "rb" read, "a" appends, "w"
  // and "wb" empty an existing file or make a new one. Only a regular file
  // is opened, never through a final symbolic link and without waiting on
  // a FIFO or device: outside files are the mailer user's to plant. On
  // failure the caller reports "Can't open " and the path.
  virtual OpenedFile openFile(const std::string& path, const char* mode) = 0;
  // Opens the sysop's own configuration files (control file, password
  // list) for reading: these may be symbolic links of the sysop's making.
  virtual OpenedFile openSettingsFile(const std::string& path) {
    return openFile(path, "rb");
  }
  // The whole text of `path`, read as openFile(path, "r") reads it, when
  // it holds at most `limit` bytes; no text when it cannot be opened or
  // read, or is bigger. For the many small files a run reads once (TICs,
  // flow files).
  virtual ReadText readSmallFile(const std::string& path, std::size_t limit) {
    ReadText read = readFileStart(path, limit + 1);
    if (read.text && read.text->size() > limit) {
      read.text.reset();
    }
    return read;
  }
  // The start of `path`, at most `limit` bytes of it, read with as few
  // calls as the host can (it may end anywhere, even inside a line, and
  // before the end of the file); no text when it cannot be opened or read.
  virtual ReadText readFileStart(const std::string& path, std::size_t limit) {
    const OpenedFile opened = openFile(path, "r");
    if (opened.file == nullptr) {
      return {std::nullopt, opened.status};
    }
    std::optional<std::string> text = readStream(opened.file, limit);
    const int error = errno;
    std::fclose(opened.file);
    const bool read = text.has_value();
    return {std::move(text), read ? HostStatus() : stdioFailure(error)};
  }
  // Pushes what was written to `file` to the disk, so that a file renamed
  // into place after it survives a power cut.
  virtual HostStatus syncFile(std::FILE* file) = 0;

  // Moves the file `from` to the new name `to`, which must not exist yet in
  // any case, keeping its owner, group, permission bits and time stamps:
  // by a rename on one file system, else by a copy that reaches the disk
  // before the original is removed. Never through a symbolic link, never
  // over another file. On failure `from` is where it was and no `to` was
  // made.
  virtual HostStatus moveFile(const std::string& from,
                              const std::string& to) = 0;
  // Removes a file; on failure the caller logs "Can't delete ".
  virtual HostStatus deleteFile(const std::string& path) = 0;
  // Replaces `to` by `from` in one step, also when `to` exists; on failure
  // both files are as they were.
  virtual HostStatus renameFile(const std::string& from,
                                const std::string& to) = 0;
};

// The host of the build being linked (one definition per host library).
std::unique_ptr<Host> makeHost();
// A host over `real` that reads as `real` does and records every change
// instead of making it, telling each as a note; nothing on a build that
// has none.
std::unique_ptr<Host> makePreviewHost(Host& real);

}  // namespace ostrel
