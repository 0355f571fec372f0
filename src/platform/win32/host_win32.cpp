// Win32 host services of ostreln.exe. The only file of the program that
// includes <windows.h>.
//
// Directory searches go through FindFirstFileW / FindNextFileW; a mask's
// wildcards are matched by the one matcher of every build, against long
// names only, with the letters of the console code page in either case as
// the file system takes them. A search reads its whole listing at once and
// closes the system handle at once: callers delete and rename files while
// they walk a listing, and the names come in one order on every volume
// (NTFS lists them sorted, FAT and Wine in directory order).
//
// Names inside the program are in the console (OEM) code page, those of
// the system in Unicode. Every name goes to the system converted from OEM,
// and every name from the system (found names, the program's path, the
// working directory) comes back converted to OEM, exactly and without the
// system's best fit: a name without an exact OEM form is never returned by
// a search, since the form shown for it ("Olafur.txt" for a file whose
// first letter has no form in code page 437) may name another file. The
// ANSI code page is only that of the command line and the console title.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "platform/host.h"
#include "platform/wildcard.h"

namespace ostrel {

namespace {

// One entry of a listing, as the search found it.
struct Found {
  std::string name;  // OEM code page
  std::uint32_t size = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  bool stamped = false;  // size, date and time are filled
};

}  // namespace

struct SearchState {
  std::vector<Found> found;
  std::size_t next = 0;
};

namespace {

// 100-ns intervals between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

// The system's form of a name the program holds (OEM); nothing for a name
// that can name no file: empty, holding a NUL (the system would read a
// shorter name), or holding a byte the code page does not define.
std::optional<std::wstring> systemName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const int size = static_cast<int>(name.size());
  const int length = MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS,
                                         name.data(), size, nullptr, 0);
  if (length <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, name.data(), size,
                      wide.data(), length);
  return wide;
}

// A text of the system in the code page `codePage`.
std::wstring fromCodePage(UINT codePage, std::string_view text) {
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (length <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

// A system name as the program holds it.
struct OemName {
  std::string text;   // "?" for each character without an OEM form
  bool exact = true;  // converts back to the very same system name
};

OemName oemName(std::wstring_view wide) {
  OemName out;
  if (wide.empty()) {
    return out;
  }
  // Without WC_NO_BEST_FIT_CHARS the system puts a look-alike letter in
  // place of one the code page lacks. The UTF-8 code page takes neither
  // the flag nor the default character; the round trip below holds there.
  const bool utf8 = GetOEMCP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* shown = utf8 ? nullptr : "?";
  BOOL usedDefault = FALSE;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_OEMCP, flags, wide.data(), size,
                                         nullptr, 0, shown, used);
  if (length <= 0) {
    out.text = "?";
    out.exact = false;
    return out;
  }
  out.text.assign(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_OEMCP, flags, wide.data(), size, out.text.data(),
                      length, shown, used);
  out.exact = !usedDefault && fromCodePage(CP_OEMCP, out.text) == wide;
  return out;
}

// The system's words for the error `code`, in the console code page as the
// log is, without the final period and line end, as strerror gives them.
std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text != nullptr ? text : L"", length);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' ||
                           wide.back() == L' ' || wide.back() == L'.')) {
    wide.pop_back();
  }
  if (wide.empty()) {
    return "Windows error " + std::to_string(code);
  }
  return oemName(wide).text;
}

// The letters of the console code page as the file system folds them (its
// own casing rules, not a language's), one key per byte; ASCII letters
// alone where a character may take more than one byte.
NameCase systemCase() {
  NameCase::Keys keys{};
  for (std::size_t b = 0; b < keys.size(); ++b) {
    keys[b] = static_cast<unsigned char>(upperCase(static_cast<char>(b)));
  }
  CPINFO info;
  if (!GetCPInfo(CP_OEMCP, &info) || info.MaxCharSize != 1) {
    return NameCase(keys);
  }
  for (std::size_t b = 0; b < keys.size(); ++b) {
    const char c = static_cast<char>(b);
    wchar_t wide = 0;
    wchar_t upper = 0;
    if (MultiByteToWideChar(CP_OEMCP, 0, &c, 1, &wide, 1) != 1) {
      keys[b] = static_cast<std::uint16_t>(0xE000 + b);  // a letter of its own
    } else if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &wide, 1, &upper,
                            1) == 1) {
      keys[b] = upper;
    } else {
      keys[b] = wide;
    }
  }
  return NameCase(keys);
}

// A C stdio mode for _wfopen.
std::wstring wideMode(const char* mode) {
  return std::wstring(mode, mode + std::char_traits<char>::length(mode));
}

// A file time (UTC) as DOS date and time in local time; false outside the
// DOS range (1980 to 2107) and for a time the volume does not keep.
bool toDosStamp(const FILETIME& utc, std::uint16_t& date, std::uint16_t& time) {
  FILETIME local;
  WORD d = 0;
  WORD t = 0;
  if (!FileTimeToLocalFileTime(&utc, &local) ||
      !FileTimeToDosDateTime(&local, &d, &t)) {
    return false;
  }
  date = d;
  time = t;
  return true;
}

// The current local time as DOS date and time, the last resort of a stamp.
void nowDosStamp(std::uint16_t& date, std::uint16_t& time) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME local;
  WORD d = 0;
  WORD t = 0;
  if (SystemTimeToFileTime(&now, &local) &&
      FileTimeToDosDateTime(&local, &d, &t)) {
    date = d;
    time = t;
  }
}

// Upper case is the order NTFS lists names in; "." and ".." come first.
bool listedBefore(const NameCase& nameCase, const std::string& a,
                  const std::string& b) {
  const auto rank = [](const std::string& n) {
    return n == "." ? 0 : n == ".." ? 1 : 2;
  };
  if (rank(a) != rank(b)) {
    return rank(a) < rank(b);
  }
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [&](char x, char y) { return nameCase.key(x) < nameCase.key(y); });
}

// The first Ctrl-C or Ctrl-Break; set by the console's handler thread.
volatile LONG stopSignal = 0;

BOOL WINAPI noteStopRequest(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;  // closing the window or logging off ends the process
  }
  InterlockedCompareExchange(&stopSignal, 2, 0);  // SIGINT's number
  return TRUE;
}

class Win32Host final : public Host {
 public:
  Win32Host() : case_(systemCase()) {}
  ~Win32Host() override { unlockRun(); }

  const NameCase& nameCase() override { return case_; }

  LockAttempt lockRun(const std::string& path) override {
    unlockRun();
    const std::optional<std::wstring> name = nameFor(path);
    if (!name) {
      return {LockResult::kCannotTake, failed()};
    }
    const HANDLE file =
        CreateFileW(name->c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!noted(file != INVALID_HANDLE_VALUE)) {
      return {LockResult::kCannotTake, failed()};
    }
    // Windows locks keep others from reading the locked bytes: the byte
    // locked lies far past the end, so a second run can still read the
    // file and learn that it is locked.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, 1, 0, &at)) {
      const DWORD why = GetLastError();
      CloseHandle(file);
      if (why == ERROR_LOCK_VIOLATION) {
        return {LockResult::kHeldByAnother, HostStatus()};
      }
      failure_ = why;
      return {LockResult::kCannotTake, failed()};
    }
    lock_ = file;
    return {LockResult::kHeld, HostStatus()};
  }

  void unlockRun() override {
    if (lock_ != INVALID_HANDLE_VALUE) {
      CloseHandle(lock_);
      lock_ = INVALID_HANDLE_VALUE;
    }
  }

  // Windows runs have no superuser to give up: a run keeps the rights it
  // was started with, and no directory is another user's to refuse.
  RunRights takeRunRights(const std::vector<RunPath>& paths) override {
    static_cast<void>(paths);
    return {};
  }
  RunRights judgeRunRights(const std::vector<RunPath>& paths) override {
    static_cast<void>(paths);
    return {};
  }
  std::vector<HostNote> newNotes() override { return {}; }
  std::string whyNotEntered(const std::string& path) override {
    static_cast<void>(path);
    return {};
  }
  // A directory's access list shows only when a file is made there: the
  // first creation that fails says why.
  std::string whyNotWritable(const std::string& path) override {
    static_cast<void>(path);
    return {};
  }
  std::string whyNotWritableFile(const std::string& path) override {
    static_cast<void>(path);
    return {};
  }
  // Junctions and links of the outbound are taken as the directories they
  // lead to, as the other Windows mailers take them.
  bool isSymbolicLink(const std::string& path) override {
    static_cast<void>(path);
    return false;
  }

  void watchSignals() override { SetConsoleCtrlHandler(noteStopRequest, TRUE); }
  int stopRequest() override { return static_cast<int>(stopSignal); }

  std::int64_t currentSeconds() override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>((ticks - kUnixEpochTicks) / 10000000);
  }

  LocalTime localNow() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.weekday = now.wDayOfWeek;
    return t;
  }

  int currentHundredths() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wMilliseconds / 10;
  }

  void writeConsole(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }

  void saveAndSetConsoleTitle(std::string_view title) override {
    char saved[260] = {};
    // Without a console window (output to a pipe or a file) there is no
    // title to read, and then none is put back at the end.
    haveTitle_ = GetConsoleTitleA(saved, sizeof saved) != 0;
    savedTitle_ = haveTitle_ ? saved : "";
    SetConsoleTitleA(std::string(title).c_str());
  }

  void restoreConsoleTitle() override {
    if (haveTitle_) {
      SetConsoleTitleA(savedTitle_.c_str());
    }
  }

  HostStatus syncFile(std::FILE* file) override {
    _doserrno = 0;
    errno = 0;
    const bool ok = std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
    notedByRuntime(ok);
    return done(ok);
  }

  std::string programPath(std::string_view argv0) override {
    // argv[0] is the command as typed; the module knows where it lives.
    // A path without an exact OEM form keeps its "?": it names no
    // directory, so nothing is read from a look-alike one.
    wchar_t path[MAX_PATH + 1];
    const DWORD length =
        GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0]) {
      return std::string(argv0);
    }
    return oemName(std::wstring_view(path, length)).text;
  }

  std::string commandArgument(std::string_view arg) override {
    // As with the program's path, a name without an exact OEM form keeps
    // its "?" and opens nothing.
    return oemName(fromCodePage(CP_ACP, arg)).text;
  }

  std::optional<std::string> currentDirectory() override {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()),
                                           buffer.data());
      if (n == 0) {
        return std::nullopt;
      }
      if (n < buffer.size()) {
        return oemName(std::wstring_view(buffer.data(), n)).text;
      }
      buffer.resize(n);  // n counts the NUL when the buffer was too small
    }
  }

  HostStatus changeDirectory(const std::string& path) override {
    const std::optional<std::wstring> name = nameFor(path);
    return done(name && noted(SetCurrentDirectoryW(name->c_str())));
  }

  void setCreationTimeMode(bool on) override { creationTime_ = on; }

  int findFirst(const std::string& pattern, DirEntry& entry,
                int kind) override {
    findClose(entry);
    if (creationTime_) {
      // The creation-time search has one state for the whole program: a new
      // search ends the one still open.
      if (const auto open = open_.lock()) {
        open->found.clear();
        open->next = 0;
      }
    }
    entry.skipped.clear();
    auto state = std::make_shared<SearchState>();
    if (!readMatches(pattern, kind, state->found, entry.skipped)) {
      return -1;
    }
    const auto before = [this](const std::string& a, const std::string& b) {
      return listedBefore(case_, a, b);
    };
    std::stable_sort(entry.skipped.begin(), entry.skipped.end(), before);
    if (state->found.empty()) {
      return -1;
    }
    std::stable_sort(
        state->found.begin(), state->found.end(),
        [&](const Found& a, const Found& b) { return before(a.name, b.name); });
    if (creationTime_) {
      open_ = state;
    }
    entry.search = std::move(state);
    entry.kind = kind;
    return findNext(entry);
  }

  // The names in the directory of `pattern` that its mask matches and the
  // search `kind` returns, as found; names without an exact OEM form go to
  // `skipped`. False when the directory cannot be read.
  bool readMatches(const std::string& pattern, int kind,
                   std::vector<Found>& matches,
                   std::vector<std::string>& skipped) {
    // Windows matches a mask its own way, and against the short 8.3 names
    // too ("*.tm?" finds "a.tmpx" by its short name): the directory is
    // read whole and the long names matched as on every other build.
    const std::size_t cut = pattern.find_last_of("\\/:");
    const std::string mask =
        cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    const bool masked = hasWildcards(mask);
    const std::optional<std::wstring> searched = systemName(
        masked ? pattern.substr(0, pattern.size() - mask.size()) + "*"
               : pattern);
    if (!searched) {
      return false;
    }
    WIN32_FIND_DATAW data;
    const HANDLE handle = FindFirstFileW(searched->c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) {
      return false;
    }
    const WildcardPattern wanted(mask, case_);
    do {
      Found found;
      if (!describe(data, kind, found)) {
        continue;
      }
      const OemName name = oemName(data.cFileName);
      if (masked && !wanted.matches(name.text)) {
        continue;
      }
      if (name.exact) {
        found.name = name.text;
        matches.push_back(std::move(found));
      } else {
        skipped.push_back(name.text);
      }
    } while (FindNextFileW(handle, &data));
    FindClose(handle);
    return true;
  }

  int findNext(DirEntry& entry) override {
    SearchState* state = entry.search.get();
    if (state == nullptr || state->next >= state->found.size()) {
      return -1;
    }
    const Found& found = state->found[state->next++];
    entry.name = found.name;
    if (found.stamped) {
      entry.size = found.size;
      entry.date = found.date;
      entry.time = found.time;
    }
    return 0;
  }

  PathKind pathKind(const std::string& path) override {
    const std::optional<std::wstring> name = systemName(path);
    if (!name) {
      return PathKind::kNone;
    }
    const DWORD attributes = GetFileAttributesW(name->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return PathKind::kNone;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return PathKind::kDirectory;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::kOther
                                                     : PathKind::kFile;
  }

  HostStatus makeDirectory(const std::string& path) override {
    const std::optional<std::wstring> name = nameFor(path);
    return done(name && noted(CreateDirectoryW(name->c_str(), nullptr)));
  }

  HostStatus removeDirectory(const std::string& path) override {
    const std::optional<std::wstring> name = nameFor(path);
    return done(name && noted(RemoveDirectoryW(name->c_str())));
  }

  HostStatus createExclusive(const std::string& path) override {
    const std::optional<std::wstring> name = nameFor(path);
    if (!name) {
      return failed();
    }
    // CREATE_NEW fails when the name exists, in any case of its letters.
    const HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!noted(file != INVALID_HANDLE_VALUE)) {
      // A name that is taken is no failure of the system.
      if (failure_ == ERROR_FILE_EXISTS || failure_ == ERROR_ALREADY_EXISTS) {
        failure_ = 0;
      }
      return failed();
    }
    return done(noted(CloseHandle(file)));
  }

  // A new file takes the access list its directory gives new files, as
  // every Windows program's do: there are no owners to copy from the file
  // it replaces, and a packet's secrecy is the directory's.
  OpenedFile createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override {
    static_cast<void>(replaces);
    static_cast<void>(secret);
    HostStatus made = createExclusive(path);
    return made.ok() ? openFile(path, mode) : OpenedFile{nullptr, made};
  }

  HostStatus publishFile(const std::string& from,
                         const std::string& to) override {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    return move(from, to, 0);
  }

  OpenedFile openFile(const std::string& path, const char* mode) override {
    // "r", "w" and "a" are the runtime's text mode: files written so end
    // their lines with CR LF, as every Windows program's text files do.
    const std::optional<std::wstring> name = nameFor(path);
    if (!name) {
      return {nullptr, failed()};
    }
    _doserrno = 0;
    errno = 0;
    std::FILE* file = _wfopen(name->c_str(), wideMode(mode).c_str());
    notedByRuntime(file != nullptr);
    return {file, file != nullptr ? HostStatus() : failed()};
  }

  // MoveFileEx copies across volumes, keeping the times and attributes,
  // and with write-through returns only once the copy is on the disk and
  // the original gone; without MOVEFILE_REPLACE_EXISTING it never
  // replaces.
  HostStatus moveFile(const std::string& from, const std::string& to) override {
    return move(from, to, MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
  }

  HostStatus deleteFile(const std::string& path) override {
    const std::optional<std::wstring> name = nameFor(path);
    return done(name && noted(DeleteFileW(name->c_str())));
  }

  HostStatus renameFile(const std::string& from,
                        const std::string& to) override {
    // One step: either the old file or the new one is there afterwards.
    return move(from, to, MOVEFILE_REPLACE_EXISTING);
  }

 private:
  HostStatus move(const std::string& from, const std::string& to, DWORD flags) {
    const std::optional<std::wstring> oldName = nameFor(from);
    const std::optional<std::wstring> newName =
        oldName ? nameFor(to) : std::nullopt;
    return done(oldName && newName &&
                noted(MoveFileExW(oldName->c_str(), newName->c_str(), flags)));
  }

  // The one way a failure of this host becomes a value: the system's error
  // the call noted, else the C runtime's; neither: the name was taken.
  HostStatus failed() const {
    if (failure_ != 0) {
      const bool gone =
          failure_ == ERROR_FILE_NOT_FOUND || failure_ == ERROR_PATH_NOT_FOUND;
      return HostStatus::failed(static_cast<int>(failure_),
                                systemMessage(failure_),
                                gone ? Missing::kYes : Missing::kNo);
    }
    if (runtimeFailure_ != 0) {
      return stdioFailure(runtimeFailure_);
    }
    return HostStatus::nameTaken();
  }

  HostStatus done(bool ok) const { return ok ? HostStatus() : failed(); }

  // systemName, noting a name that can name no file as a failure.
  std::optional<std::wstring> nameFor(const std::string& path) {
    std::optional<std::wstring> name = systemName(path);
    failure_ = name ? 0 : ERROR_INVALID_NAME;
    runtimeFailure_ = 0;
    return name;
  }

  // Notes why a system call failed, for failed(); passes `ok` on.
  bool noted(bool ok) {
    failure_ = ok ? 0 : GetLastError();
    runtimeFailure_ = 0;
    return ok;
  }

  // The same for a call of the C runtime: the system's error where the
  // runtime kept it, else the runtime's own.
  void notedByRuntime(bool ok) {
    failure_ = ok ? 0 : static_cast<DWORD>(_doserrno);
    runtimeFailure_ = ok || failure_ != 0 ? 0 : (errno != 0 ? errno : EIO);
  }

  // Fills `found` but for its name when the search `kind` returns the
  // entry `data`.
  bool describe(const WIN32_FIND_DATAW& data, int kind, Found& found) const {
    const DWORD attributes = data.dwFileAttributes;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!creationTime_) {
      // DOS attribute semantics: hidden and system entries need their own
      // search bits, which no caller sets; directories need kind 16.
      if ((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0 ||
          (directory && kind != kSearchDirectories)) {
        return false;
      }
    }
    if (creationTime_ && kind == kSearchDirectories) {
      return true;  // names only
    }
    found.size = data.nFileSizeLow;
    found.stamped = true;
    if (creationTime_ &&
        toDosStamp(data.ftCreationTime, found.date, found.time)) {
      return true;
    }
    if (!toDosStamp(data.ftLastWriteTime, found.date, found.time)) {
      nowDosStamp(found.date, found.time);
    }
    return true;
  }

  const NameCase case_;
  bool creationTime_ = false;
  HANDLE lock_ = INVALID_HANDLE_VALUE;  // the control file, locked for the run
  DWORD failure_ = 0;       // the system's error of the last failed call
  int runtimeFailure_ = 0;  // the C runtime's, when the system gave none
  std::weak_ptr<SearchState> open_;
  bool haveTitle_ = false;
  std::string savedTitle_;
};

}  // namespace

std::unique_ptr<Host> makeHost() { return std::make_unique<Win32Host>(); }

// Windows runs have no preview: it needs streams held in memory.
std::unique_ptr<Host> makePreviewHost(Host& real) {
  static_cast<void>(real);
  return nullptr;
}

}  // namespace ostrel
