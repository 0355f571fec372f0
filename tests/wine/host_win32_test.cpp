// The Win32 host's contract on a real temporary directory: search kinds and
// modes, time stamps, code pages, the console title and the file
// operations. Built into the Windows unit tests only, in place of the POSIX
// host's host_posix_test.cpp.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/host.h"
#include "support/fake_host.h"

namespace ostrel {
namespace {

// Joins with a backslash where TempDir::path uses a slash, so files written through the one form
// are reached through the other.
std::string at(const TempDir& dir, const std::string& name) {
  return dir.root() + "\\" + name;
}

// Collects the names in the order the host gives them, so a comparison with a fixed vector checks
// the order as well.
std::vector<std::string> search(Host& host, const std::string& pattern,
                                int kind) {
  std::vector<std::string> names;
  DirEntry entry;
  // A search that finds nothing and one that has come to its end both leave the loop by a nonzero
  // result, so a failed search yields an empty vector.
  for (int r = host.findFirst(pattern, entry, kind); r == 0;
       r = host.findNext(entry)) {
    names.push_back(entry.name);
  }
  // Reached after a failed `findFirst` too, so closing an entry without an open search has to be
  // harmless.
  host.findClose(entry);
  return names;
}

// A local date and time as the UTC file time the system keeps.
FILETIME fileTime(int year, int month, int day, int hour, int minute,
                  int second) {
  // Zeroed first, which leaves the milliseconds at 0; the day of the week is ignored by the
  // conversion.
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(year);
  local.wMonth = static_cast<WORD>(month);
  local.wDay = static_cast<WORD>(day);
  local.wHour = static_cast<WORD>(hour);
  local.wMinute = static_cast<WORD>(minute);
  local.wSecond = static_cast<WORD>(second);
  FILETIME localTime{};
  FILETIME utc{};
  EXPECT_TRUE(SystemTimeToFileTime(&local, &localTime));
  // This applies the offset from UTC in force now, even to a date in another season;
  // FileTimeToLocalFileTime undoes exactly that, so the local time comes back unchanged.
  EXPECT_TRUE(LocalFileTimeToFileTime(&localTime, &utc));
  return utc;
}

void setTimes(const std::string& path, const FILETIME& creation,
              const FILETIME& lastWrite) {
  // The right to write attributes is all that SetFileTime needs.
  const HANDLE file = CreateFileA(
      path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A fatal assertion in a helper leaves only the helper: the test goes on and the stamps stay as
  // they were.
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // The null pointer leaves the time of last access as it is.
  EXPECT_TRUE(SetFileTime(file, &creation, nullptr, &lastWrite));
  CloseHandle(file);
}

TEST(Win32Host, SearchesFilesAndDirectoriesByKind) {
  TempDir dir;
  auto host = makeHost();
  dir.write("b.flo", "x");
  dir.write("A.FLO", "xy");
  ASSERT_TRUE(host->makeDirectory(at(dir, "sub.flo")).ok());
  EXPECT_EQ((std::vector<std::string>{"A.FLO", "b.flo"}),
            search(*host, at(dir, "*.flo"), kSearchFiles));
  EXPECT_EQ((std::vector<std::string>{".", "..", "A.FLO", "b.flo", "sub.flo"}),
            search(*host, at(dir, "*.*"), kSearchDirectories));
  EXPECT_EQ((std::vector<std::string>{"A.FLO"}),
            search(*host, at(dir, "a.flo"), kSearchFiles));
  EXPECT_TRUE(search(*host, at(dir, "sub.flo\\*.*"), kSearchFiles).empty());
  EXPECT_TRUE(search(*host, at(dir, "missing\\*.*"), kSearchFiles).empty());
  EXPECT_TRUE(search(*host, std::string("a\0b", 3), kSearchFiles).empty());
  DirEntry entry;
  EXPECT_NE(0, host->findNext(entry));  // never started: safe
  host->findClose(entry);
}

TEST(Win32Host, HiddenAndSystemEntriesOnlyInCreationTimeMode) {
  TempDir dir;
  auto host = makeHost();
  for (const char* name : {"hidden", "system", "plain", "readonly"}) {
    dir.write(name, "x");
  }
  ASSERT_TRUE(
      SetFileAttributesA(at(dir, "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(
      SetFileAttributesA(at(dir, "system").c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(
      SetFileAttributesA(at(dir, "readonly").c_str(), FILE_ATTRIBUTE_READONLY));
  if ((GetFileAttributesA(at(dir, "system").c_str()) & FILE_ATTRIBUTE_SYSTEM) ==
      0) {
    SetFileAttributesA(at(dir, "readonly").c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this file system keeps no DOS attributes";
  }
  EXPECT_EQ((std::vector<std::string>{"plain", "readonly"}),
            search(*host, at(dir, "*.*"), kSearchFiles));
  EXPECT_EQ((std::vector<std::string>{".", "..", "plain", "readonly"}),
            search(*host, at(dir, "*.*"), kSearchDirectories));
  host->setCreationTimeMode(true);
  const std::vector<std::string> all{".",     "..",       "hidden",
                                     "plain", "readonly", "system"};
  EXPECT_EQ(all, search(*host, at(dir, "*.*"), kSearchFiles));
  EXPECT_EQ(all, search(*host, at(dir, "*.*"), kSearchDirectories));
  // Read-only files are returned; deleting them fails.
  EXPECT_FALSE(host->deleteFile(at(dir, "readonly")).ok());
  for (const char* name : {"hidden", "system", "readonly"}) {
    SetFileAttributesA(at(dir, name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(Win32Host, ReportsLocalDosTimeStamps) {
  TempDir dir;
  auto host = makeHost();
  dir.write("f", "12345");
  // DOS times count seconds in steps of two, so the even 58 comes through packing unchanged. One
  // stamp serves as both times, which makes the expected values the same in both modes.
  const FILETIME stamp = fileTime(2000, 1, 3, 23, 59, 58);
  setTimes(at(dir, "f"), stamp, stamp);
  for (const bool creation : {false, true}) {
    SCOPED_TRACE(creation ? "creation-time mode" : "last-write mode");
    host->setCreationTimeMode(creation);
    DirEntry entry;
    // Asked for as "F" and found as "f": the entry does not echo the pattern.
    ASSERT_EQ(0, host->findFirst(at(dir, "F"), entry, kSearchFiles));
    EXPECT_EQ("f", entry.name);
    EXPECT_EQ(5u, entry.size);
    EXPECT_EQ(packDosDate(2000, 1, 3), entry.date);
    EXPECT_EQ(packDosTime(23, 59, 58), entry.time);
    // The single match has been given, so the next step must report the end.
    EXPECT_NE(0, host->findNext(entry));
    host->findClose(entry);
  }
}

TEST(Win32Host, CreationTimeModeTakesTheCreationTime) {
  TempDir dir;
  auto host = makeHost();
  dir.write("f", "x");
  // Creation in 2001 and last write in 2010 differ in every field, so the date shows which of the
  // two was read.
  setTimes(at(dir, "f"), fileTime(2001, 2, 3, 4, 5, 6),
           fileTime(2010, 10, 10, 10, 10, 10));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(
      GetFileAttributesExA(at(dir, "f").c_str(), GetFileExInfoStandard, &data));
  // Equal times mean that the creation time was not kept, and the two modes could not be told
  // apart.
  if (CompareFileTime(&data.ftCreationTime, &data.ftLastWriteTime) == 0) {
    GTEST_SKIP() << "this file system keeps no creation time of its own";
  }
  DirEntry entry;
  // Without a call to `setCreationTimeMode` the last write counts.
  ASSERT_EQ(0, host->findFirst(at(dir, "f"), entry, kSearchFiles));
  EXPECT_EQ(packDosDate(2010, 10, 10), entry.date);
  host->setCreationTimeMode(true);
  ASSERT_EQ(0, host->findFirst(at(dir, "f"), entry, kSearchFiles));
  EXPECT_EQ(packDosDate(2001, 2, 3), entry.date);
  EXPECT_EQ(packDosTime(4, 5, 6), entry.time);
  host->findClose(entry);
}

TEST(Win32Host, TimesOutsideTheDosRangeBecomeTheCurrentTime) {
  TempDir dir;
  auto host = makeHost();
  dir.write("old", "x");
  // DOS dates begin with 1980, so 1975 has no packed form.
  const FILETIME early = fileTime(1975, 6, 1, 12, 0, 0);
  setTimes(at(dir, "old"), early, early);
  for (const bool creation : {false, true}) {
    SCOPED_TRACE(creation ? "creation-time mode" : "last-write mode");
    host->setCreationTimeMode(creation);
    const LocalTime now = host->localNow();
    DirEntry entry;
    ASSERT_EQ(0, host->findFirst(at(dir, "old"), entry, kSearchFiles));
    EXPECT_EQ(packDosDate(now.year, now.month, now.day), entry.date);
    // Minutes are left out, because `now` was taken a moment before the search.
    EXPECT_EQ(now.hour, dosHour(entry.time));
    host->findClose(entry);
  }
}

TEST(Win32Host, CreationTimeModeKind16FillsNamesOnly) {
  TempDir dir;
  auto host = makeHost();
  dir.write("f", "12345");
  host->setCreationTimeMode(true);
  DirEntry entry;
  // Marks that the file itself would not produce, its size being 5. If they are still there
  // afterwards, the search did not write these fields.
  entry.size = 77;
  entry.date = 0x1234;
  entry.time = 0x4321;
  ASSERT_EQ(0, host->findFirst(at(dir, "f"), entry, kSearchDirectories));
  EXPECT_EQ("f", entry.name);
  // Code that searches this way must not rely on size, date or time: they hold whatever the entry
  // held before.
  EXPECT_EQ(77u, entry.size);
  EXPECT_EQ(0x1234, entry.date);
  EXPECT_EQ(0x4321, entry.time);
  host->findClose(entry);
}

TEST(Win32Host, CreationTimeModeKeepsOneSearchOpen) {
  TempDir dir;
  auto host = makeHost();
  dir.write("a", "");
  dir.write("b", "");
  for (const bool creation : {false, true}) {
    SCOPED_TRACE(creation ? "creation-time mode" : "last-write mode");
    host->setCreationTimeMode(creation);
    DirEntry older;
    DirEntry newer;
    // "?" fits both "a" and "b", so this search still has a name to give when the second one
    // starts. With a single match, the -1 below could be a plain end.
    ASSERT_EQ(0, host->findFirst(at(dir, "?"), older, kSearchFiles));
    ASSERT_EQ(0, host->findFirst(at(dir, "b"), newer, kSearchFiles));
    // The newer search ends the older one in the creation-time mode only.
    EXPECT_EQ(creation ? -1 : 0, host->findNext(older));
    // Both entries are closed in both modes, including the one whose search has already been
    // ended.
    host->findClose(older);
    host->findClose(newer);
  }
}

TEST(Win32Host, ConvertsFoundNamesToTheOemCodePage) {
  if (GetACP() != 1252 || GetOEMCP() != 437) {
    GTEST_SKIP() << "code pages " << GetACP() << "/" << GetOEMCP();
  }
  TempDir dir;
  auto host = makeHost();
  // A-umlaut: 0xC4 in code page 1252 (ANSI), 0x8E in 437 (OEM).
  const HANDLE file =
      CreateFileA(at(dir, "\xC4.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  const std::string pattern = at(dir, "\x8E*.*");
  EXPECT_EQ((std::vector<std::string>{"\x8E.txt"}),
            search(*host, pattern, kSearchFiles));
  EXPECT_EQ(at(dir, "\x8E*.*"), pattern);  // the caller's copy unchanged
  host->setCreationTimeMode(true);
  EXPECT_EQ((std::vector<std::string>{"\x8E.txt"}),
            search(*host, pattern, kSearchFiles));
  // Every other operation takes names as the search gives them, so what a
  // search found can be used.
  EXPECT_EQ(PathKind::kFile, host->pathKind(at(dir, "\x8E.txt")));
  EXPECT_EQ(PathKind::kNone, host->pathKind(at(dir, "\xC4.txt")));
  EXPECT_TRUE(host->deleteFile(at(dir, "\x8E.txt")).ok());
}

TEST(Win32Host, PassesOverNamesWithoutAnExactOemForm) {
  if (GetOEMCP() != 437) {
    GTEST_SKIP() << "code page " << GetOEMCP();
  }
  TempDir dir;
  auto host = makeHost();
  // O acute has no form in code page 437; the system's best fit would
  // give it the name of the other file.
  for (const wchar_t* name : {L"\u00d3lafur.txt", L"Olafur.txt"}) {
    const std::string root = dir.root();
    const std::wstring path =
        std::wstring(root.begin(), root.end()) + L"\\" + name;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
  }
  for (const bool creation : {false, true}) {
    SCOPED_TRACE(creation ? "creation-time mode" : "last-write mode");
    host->setCreationTimeMode(creation);
    // The creation-time search also returns "." and "..".
    for (const char* pattern : {"*lafur.txt", "O*.txt", "*.*"}) {
      SCOPED_TRACE(pattern);
      std::vector<std::string> names;
      DirEntry entry;
      for (int r = host->findFirst(at(dir, pattern), entry, kSearchFiles);
           r == 0; r = host->findNext(entry)) {
        if (entry.name != "." && entry.name != "..") {
          names.push_back(entry.name);
        }
      }
      EXPECT_EQ((std::vector<std::string>{"Olafur.txt"}), names);
      // What a mask cannot take is not said either.
      EXPECT_EQ(std::string(pattern) == "O*.txt"
                    ? std::vector<std::string>{}
                    : std::vector<std::string>{"?lafur.txt"},
                entry.skipped);
      host->findClose(entry);
    }
  }
  // The name shown names no file.
  EXPECT_FALSE(host->deleteFile(at(dir, "?lafur.txt")).ok());
  EXPECT_EQ(PathKind::kFile, host->pathKind(at(dir, "Olafur.txt")));
}

TEST(Win32Host, FoldsTheCaseOfTheConsoleCodePage) {
  if (GetOEMCP() != 437) {
    GTEST_SKIP() << "code page " << GetOEMCP();
  }
  TempDir dir;
  auto host = makeHost();
  // E acute (0x90) and e acute (0x82); a acute (0xA0) has no capital in
  // code page 437, but its key is that of the system's capital.
  EXPECT_TRUE(host->nameCase().equal("\x90tude.txt", "\x82TUDE.TXT"));
  EXPECT_FALSE(host->nameCase().equal("\x90tude.txt", "etude.txt"));
  EXPECT_EQ(0xC1, host->nameCase().key('\xA0'));
  ASSERT_TRUE(host->createExclusive(at(dir, "\x90tape.tmp")).ok());
  ASSERT_TRUE(host->createExclusive(at(dir, "etape.tmp")).ok());
  EXPECT_EQ((std::vector<std::string>{"\x90tape.tmp"}),
            search(*host, at(dir, "\x82*.TMP"), kSearchFiles));
  // The system's own look-up agrees.
  EXPECT_EQ(PathKind::kFile, host->pathKind(at(dir, "\x82TAPE.tmp")));
}

TEST(Win32Host, CreatesPublishesReplacesAndDeletesFiles) {
  TempDir dir;
  auto host = makeHost();
  EXPECT_TRUE(host->createExclusive(at(dir, "0000000A.BSY")).ok());
  EXPECT_FALSE(host->createExclusive(at(dir, "0000000a.bsy")).ok());
  dir.write("temp1", "one");
  dir.write("temp2", "two");
  EXPECT_TRUE(
      host->publishFile(at(dir, "temp1"), at(dir, "00000001.pkt")).ok());
  // A name that exists, in any case, is never replaced by a publish.
  EXPECT_FALSE(
      host->publishFile(at(dir, "temp2"), at(dir, "00000001.PKT")).ok());
  EXPECT_EQ("one", dir.read("00000001.pkt"));
  EXPECT_EQ("two", dir.read("temp2"));
  // A rename does replace it, in one step.
  EXPECT_TRUE(host->renameFile(at(dir, "TEMP2"), at(dir, "00000001.pkt")).ok());
  EXPECT_EQ("two", dir.read("00000001.pkt"));
  EXPECT_FALSE(dir.exists("temp2"));
  EXPECT_FALSE(host->renameFile(at(dir, "missing"), at(dir, "x")).ok());
  EXPECT_TRUE(host->deleteFile(at(dir, "00000001.PKT")).ok());
  EXPECT_FALSE(host->deleteFile(at(dir, "00000001.pkt")).ok());
  EXPECT_FALSE(host->createExclusive(std::string("a\0b", 3)).ok());
}

TEST(Win32Host, TextFilesEndTheirLinesWithCrLf) {
  TempDir dir;
  auto host = makeHost();
  std::FILE* out = host->openFile(at(dir, "log"), "w").file;
  ASSERT_NE(nullptr, out);
  std::fputs("a\nb\n", out);
  std::fclose(out);
  out = host->openFile(at(dir, "log"), "a").file;
  ASSERT_NE(nullptr, out);
  std::fputs("c\n", out);
  std::fclose(out);
  EXPECT_EQ("a\r\nb\r\nc\r\n", dir.read("log"));
  std::FILE* in = host->openFile(at(dir, "LOG"), "r").file;
  ASSERT_NE(nullptr, in);
  char line[16] = {};
  ASSERT_NE(nullptr, std::fgets(line, sizeof line, in));
  EXPECT_STREQ("a\n", line);
  std::fclose(in);
  EXPECT_EQ(nullptr, host->openFile(at(dir, "missing\\x"), "w").file);
}

TEST(Win32Host, DirectoriesAndPathKinds) {
  TempDir dir;
  auto host = makeHost();
  ASSERT_TRUE(host->makeDirectory(at(dir, "OUT")).ok());
  EXPECT_FALSE(host->makeDirectory(at(dir, "out")).ok());
  EXPECT_EQ(PathKind::kDirectory, host->pathKind(at(dir, "out")));
  dir.write("OUT/file", "x");
  EXPECT_EQ(PathKind::kFile, host->pathKind(at(dir, "out\\FILE")));
  EXPECT_EQ(PathKind::kNone, host->pathKind(at(dir, "out\\none")));
  EXPECT_EQ(PathKind::kNone, host->pathKind(std::string("a\0b", 3)));
  EXPECT_FALSE(host->removeDirectory(at(dir, "out")).ok());  // not empty
  ASSERT_TRUE(host->deleteFile(at(dir, "out\\file")).ok());
  const std::optional<std::string> before = host->currentDirectory();
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(host->changeDirectory(at(dir, "out")).ok());
  const std::optional<std::string> inside = host->currentDirectory();
  ASSERT_TRUE(host->changeDirectory(*before).ok());
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(0, lstrcmpiA(at(dir, "OUT").c_str(), inside->c_str())) << *inside;
  EXPECT_FALSE(host->changeDirectory(at(dir, "none")).ok());
  EXPECT_TRUE(host->removeDirectory(at(dir, "out")).ok());
  EXPECT_EQ(PathKind::kNone, host->pathKind(at(dir, "out")));
}

TEST(Win32Host, ClockAgreesWithTheSystem) {
  auto host = makeHost();
  const std::int64_t seconds = host->currentSeconds();
  const std::int64_t runtime = static_cast<std::int64_t>(std::time(nullptr));
  // The two clocks are read one after the other, so a second may turn between them; 2 leaves room
  // for that.
  EXPECT_LE(std::abs(seconds - runtime), 2);
  SYSTEMTIME system;
  GetLocalTime(&system);
  const LocalTime now = host->localNow();
  // The fields compared change at midnight at the earliest, so the moment between the two readings
  // seldom matters. Weekdays count from Sunday as 0, as in SYSTEMTIME.
  EXPECT_EQ(system.wYear, now.year);
  EXPECT_EQ(system.wMonth, now.month);
  EXPECT_EQ(system.wDayOfWeek, now.weekday);
  const int hundredths = host->currentHundredths();
  EXPECT_GE(hundredths, 0);
  EXPECT_LE(hundredths, 99);
}

TEST(Win32Host, ConsoleTitleIsSetAndPutBack) {
  auto host = makeHost();
  char before[260] = {};
  // Zero when there is no title to read, as without a console. The host's two calls are made all
  // the same and then only have to return.
  const bool console = GetConsoleTitleA(before, sizeof before) != 0;
  host->saveAndSetConsoleTitle("Ostrel " OSTREL_VERSION ".NT");
  char title[260] = {};
  if (console) {
    GetConsoleTitleA(title, sizeof title);
    EXPECT_STREQ("Ostrel " OSTREL_VERSION ".NT", title);
  }
  // Puts back the title that `saveAndSetConsoleTitle` saved, so it has to follow that call on the
  // same host.
  host->restoreConsoleTitle();
  if (console) {
    GetConsoleTitleA(title, sizeof title);
    EXPECT_STREQ(before, title);
  }
}

}  // namespace
}  // namespace ostrel
