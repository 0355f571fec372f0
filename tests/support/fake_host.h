#pragma once

// A host for unit tests: a clock the test sets, the console captured in a
// string, and files on the real disk (under a TempDir) through the POSIX host.

#include <memory>
#include <string>

#include "platform/host.h"

namespace ostrel {

class FakeHost : public Host {
 public:
  FakeHost();

  LocalTime now;
  std::int64_t seconds = 1000;
  std::string console;

  // With `ticking`, every reading of the clock moves it on by a second, so
  // code that waits for the clock ends.
  bool ticking = false;
  std::int64_t currentSeconds() override {
    return ticking ? seconds++ : seconds;
  }
  LocalTime localNow() override { return now; }
  int hundredths = 0;
  int currentHundredths() override { return hundredths; }
  // Sleeping moves the clock on at once; `slept` adds up what was asked.
  long slept = 0;
  void sleepMilliseconds(int milliseconds) override {
    slept += milliseconds;
    hundredths += milliseconds / 10;
    seconds += hundredths / 100;
    hundredths %= 100;
  }
  int syncFile(std::FILE* file) override { return real_->syncFile(file); }
  int publishFile(const std::string& from, const std::string& to) override {
    return real_->publishFile(from, to);
  }
  void writeConsole(std::string_view text) override { console += text; }
  // Standard error, kept apart from standard output.
  std::string errors;
  void writeErrorConsole(std::string_view text) override { errors += text; }
  void setCreationTimeMode(bool on) override { real_->setCreationTimeMode(on); }
  int findFirst(const std::string& pattern, DirEntry& entry,
                int kind) override {
    return real_->findFirst(pattern, entry, kind);
  }
  int findNext(DirEntry& entry) override { return real_->findNext(entry); }
  bool mightExist(const std::string& path) override {
    return real_->mightExist(path);
  }
  PathKind pathKind(const std::string& path) override {
    return real_->pathKind(path);
  }
  int makeDirectory(const std::string& path) override {
    return real_->makeDirectory(path);
  }
  int removeDirectory(const std::string& path) override {
    return real_->removeDirectory(path);
  }
  int createExclusive(const std::string& path) override {
    return real_->createExclusive(path);
  }
  std::FILE* createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override {
    return real_->createFile(path, mode, replaces, secret);
  }
  bool isSymbolicLink(const std::string& path) override {
    return real_->isSymbolicLink(path);
  }
  int lockRun(const std::string& path) override { return real_->lockRun(path); }
  void unlockRun() override { real_->unlockRun(); }
  std::string lastFailure() override { return real_->lastFailure(); }
  std::FILE* openSettingsFile(const std::string& path) override {
    return real_->openSettingsFile(path);
  }
  std::optional<std::string> currentDirectory() override;
  int changeDirectory(const std::string& path) override;
  std::FILE* openFile(const std::string& path, const char* mode) override;
  int deleteFile(const std::string& path) override;
  int renameFile(const std::string& from, const std::string& to) override;

 private:
  std::unique_ptr<Host> real_;
};

// A fresh directory for one test, removed when the test passes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string root_;
};

}  // namespace ostrel
