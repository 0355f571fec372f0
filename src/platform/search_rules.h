#pragma once

// The directory-search rules of the DOS, OS/2 and Win32 builds, as a layer
// over another host (the POSIX one when these builds run on Linux). It
// makes no OS calls of its own: it only shapes what the host below finds.
//
// - DOS: last-write mode only (USECREATIME has no effect) and 8.3 names: a
//   name that is no 8.3 name cannot exist (nor a directory searched), and
//   names that are no 8.3 names are not returned.
// - OS/2: USECREATIME selects the creation-time search, which returns every
//   entry whatever the kind; its time stamps stay last-write times.
// - Win32: the same search with creation times.
// In the creation-time search a kind-16 search returns names only: size,
// date and time of the caller's entry are left as they were.

#include "platform/host.h"

namespace ostrel {

enum class SearchStyle { kDos, kOs2, kWin32 };

// True for "NAME.EXT" with 1 to 8 characters, then at most one dot and 1 to
// 3 characters, and for "." and "..".
bool isDosName(std::string_view name);

class SearchRules final : public Host {
 public:
  SearchRules(Host& inner, SearchStyle style) : inner_(inner), style_(style) {}

  void setCreationTimeMode(bool on) override;
  int findFirst(const std::string& pattern, DirEntry& entry, int kind) override;
  int findNext(DirEntry& entry) override;
  void findClose(DirEntry& entry) override;

  // Everything else is the host's own.
  std::int64_t currentSeconds() override { return inner_.currentSeconds(); }
  LocalTime localNow() override { return inner_.localNow(); }
  int currentHundredths() override { return inner_.currentHundredths(); }
  void sleepMilliseconds(int milliseconds) override {
    inner_.sleepMilliseconds(milliseconds);
  }
  void writeConsole(std::string_view text) override {
    inner_.writeConsole(text);
  }
  void writeErrorConsole(std::string_view text) override {
    inner_.writeErrorConsole(text);
  }
  void saveAndSetConsoleTitle(std::string_view title) override {
    inner_.saveAndSetConsoleTitle(title);
  }
  void restoreConsoleTitle() override { inner_.restoreConsoleTitle(); }
  bool mightExist(const std::string& path) override {
    return inner_.mightExist(path);
  }
  PathKind pathKind(const std::string& path) override;
  int makeDirectory(const std::string& path) override;
  int removeDirectory(const std::string& path) override {
    return inner_.removeDirectory(path);
  }
  int createExclusive(const std::string& path) override;
  int publishFile(const std::string& from, const std::string& to) override;
  std::string programPath(std::string_view argv0) override {
    return inner_.programPath(argv0);
  }
  std::optional<std::string> currentDirectory() override {
    return inner_.currentDirectory();
  }
  int changeDirectory(const std::string& path) override {
    return inner_.changeDirectory(path);
  }
  std::FILE* openFile(const std::string& path, const char* mode) override;
  std::FILE* createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override;
  int lockRun(const std::string& path) override { return inner_.lockRun(path); }
  void unlockRun() override { inner_.unlockRun(); }
  void watchSignals() override { inner_.watchSignals(); }
  int stopRequest() override { return inner_.stopRequest(); }
  std::string lastFailure() override { return inner_.lastFailure(); }
  std::FILE* openSettingsFile(const std::string& path) override {
    return inner_.openSettingsFile(path);
  }
  bool isSymbolicLink(const std::string& path) override {
    return inner_.isSymbolicLink(path);
  }
  int syncFile(std::FILE* file) override { return inner_.syncFile(file); }
  int deleteFile(const std::string& path) override {
    return inner_.deleteFile(path);
  }
  int renameFile(const std::string& from, const std::string& to) override;

 private:
  // DOS: the name (for a search pattern, the directory searched) must be an
  // 8.3 name.
  bool reachable(const std::string& path) const;
  int fill(DirEntry& entry, int found);

  Host& inner_;
  const SearchStyle style_;
  bool creationTime_ = false;
  DirEntry inner_entry_;
  int kind_ = kSearchFiles;
};

}  // namespace ostrel
