// Win32 host services of ostreln.exe. The only file of the program that
// includes <windows.h>.
//
// Directory searches go through FindFirstFileA / FindNextFileA, case matched
// the way Windows matches it; a mask's wildcards are matched by the one
// matcher of every build, against long names only. A search reads its
// whole listing at once and closes the system handle at once: callers delete
// and rename files while they walk a listing, and the names come in one
// order on every volume (NTFS lists them sorted, FAT and Wine in directory
// order). Names inside the program are in the console (OEM) code page:
// every name goes to the system converted to ANSI, and every name from the
// system (found names, the program's path, the working directory) comes
// back converted to OEM, so whatever a search found can be opened, renamed
// and deleted.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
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

// A path with a NUL byte would name another file to the system.
bool usable(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

std::string oemToAnsi(const std::string& text) {
  std::vector<char> out(text.size() + 1);
  if (!OemToCharA(text.c_str(), out.data())) {
    return text;
  }
  return std::string(out.data());
}

std::string ansiToOem(const char* text) {
  std::vector<char> out(std::char_traits<char>::length(text) + 1);
  if (!CharToOemA(text, out.data())) {
    return text;
  }
  return std::string(out.data());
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
bool listedBefore(const Found& a, const Found& b) {
  const auto rank = [](const std::string& n) {
    return n == "." ? 0 : n == ".." ? 1 : 2;
  };
  if (rank(a.name) != rank(b.name)) {
    return rank(a.name) < rank(b.name);
  }
  return std::lexicographical_compare(
      a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
      [&](char x, char y) {
        return static_cast<unsigned char>(upperCase(x)) <
               static_cast<unsigned char>(upperCase(y));
      });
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
  ~Win32Host() override { unlockRun(); }

  int lockRun(const std::string& path) override {
    unlockRun();
    const HANDLE file =
        CreateFileA(oemToAnsi(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return 2;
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
      return why == ERROR_LOCK_VIOLATION ? 1 : 2;
    }
    lock_ = file;
    return 0;
  }

  void unlockRun() override {
    if (lock_ != INVALID_HANDLE_VALUE) {
      CloseHandle(lock_);
      lock_ = INVALID_HANDLE_VALUE;
    }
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

  int syncFile(std::FILE* file) override {
    return std::fflush(file) == 0 && _commit(_fileno(file)) == 0 ? 0 : 1;
  }

  std::string programPath(std::string_view argv0) override {
    // argv[0] is the command as typed; the module knows where it lives.
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
      return std::string(argv0);
    }
    return ansiToOem(std::string(path, length).c_str());
  }

  std::optional<std::string> currentDirectory() override {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
      const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()),
                                           buffer.data());
      if (n == 0) {
        return std::nullopt;
      }
      if (n < buffer.size()) {
        return ansiToOem(std::string(buffer.data(), n).c_str());
      }
      buffer.resize(n);  // n counts the NUL when the buffer was too small
    }
  }

  int changeDirectory(const std::string& path) override {
    return usable(path) && SetCurrentDirectoryA(oemToAnsi(path).c_str()) ? 0
                                                                         : 1;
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
    if (!usable(pattern)) {
      return -1;
    }
    auto state = std::make_shared<SearchState>();
    // Windows matches a mask its own way, and against the short 8.3 names
    // too ("*.tm?" finds "a.tmpx" by its short name): the directory is
    // read whole and the long names matched as on every other build.
    const std::size_t cut = pattern.find_last_of("\\/:");
    const std::string mask =
        cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    const bool masked = hasWildcards(mask);
    const std::string searched =
        masked ? pattern.substr(0, pattern.size() - mask.size()) + "*"
               : pattern;
    WIN32_FIND_DATAA data;
    const HANDLE handle = FindFirstFileA(oemToAnsi(searched).c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) {
      return -1;
    }
    const WildcardPattern wanted(mask);
    do {
      Found found;
      if (describe(data, kind, found) &&
          (!masked || wanted.matches(found.name))) {
        state->found.push_back(std::move(found));
      }
    } while (FindNextFileA(handle, &data));
    if (state->found.empty()) {
      FindClose(handle);
      return -1;
    }
    FindClose(handle);
    std::stable_sort(state->found.begin(), state->found.end(), listedBefore);
    if (creationTime_) {
      open_ = state;
    }
    entry.search = std::move(state);
    entry.kind = kind;
    return findNext(entry);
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
    if (!usable(path)) {
      return PathKind::kNone;
    }
    const DWORD attributes = GetFileAttributesA(oemToAnsi(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return PathKind::kNone;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return PathKind::kDirectory;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::kOther
                                                     : PathKind::kFile;
  }

  int makeDirectory(const std::string& path) override {
    return usable(path) && CreateDirectoryA(oemToAnsi(path).c_str(), nullptr)
               ? 0
               : 1;
  }

  int removeDirectory(const std::string& path) override {
    return usable(path) && RemoveDirectoryA(oemToAnsi(path).c_str()) ? 0 : 1;
  }

  int createExclusive(const std::string& path) override {
    if (!usable(path)) {
      return 1;
    }
    // CREATE_NEW fails when the name exists, in any case of its letters.
    const HANDLE file =
        CreateFileA(oemToAnsi(path).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return 1;
    }
    return CloseHandle(file) ? 0 : 1;
  }

  int publishFile(const std::string& from, const std::string& to) override {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    return usable(from) && usable(to) &&
                   MoveFileExA(oemToAnsi(from).c_str(), oemToAnsi(to).c_str(),
                               0)
               ? 0
               : 1;
  }

  std::FILE* openFile(const std::string& path, const char* mode) override {
    // "r", "w" and "a" are the runtime's text mode: files written so end
    // their lines with CR LF, as every Windows program's text files do.
    return usable(path) ? std::fopen(oemToAnsi(path).c_str(), mode) : nullptr;
  }

  int deleteFile(const std::string& path) override {
    return usable(path) && DeleteFileA(oemToAnsi(path).c_str()) ? 0 : 1;
  }

  int renameFile(const std::string& from, const std::string& to) override {
    // One step: either the old file or the new one is there afterwards.
    return usable(from) && usable(to) &&
                   MoveFileExA(oemToAnsi(from).c_str(), oemToAnsi(to).c_str(),
                               MOVEFILE_REPLACE_EXISTING)
               ? 0
               : 1;
  }

 private:
  // Fills `found` when the search `kind` returns the entry `data`.
  bool describe(const WIN32_FIND_DATAA& data, int kind, Found& found) const {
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
    found.name = ansiToOem(data.cFileName);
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

  bool creationTime_ = false;
  HANDLE lock_ = INVALID_HANDLE_VALUE;  // the control file, locked for the run
  std::weak_ptr<SearchState> open_;
  bool haveTitle_ = false;
  std::string savedTitle_;
};

}  // namespace

std::unique_ptr<Host> makeHost() { return std::make_unique<Win32Host>(); }

}  // namespace ostrel
