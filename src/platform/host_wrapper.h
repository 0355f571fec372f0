#pragma once

// A host that hands every call to another one: the base of the hosts that
// change a few calls (the DOS, OS/2 and Win32 search rules; the test
// hosts), so that none forwards by hand and none misses a call.

#include <memory>
#include <utility>

#include "platform/host.h"

namespace ostrel {

class HostWrapper : public Host {
 public:
  // Borrows `target`, which must outlive the wrapper; `owned_` stays empty.
  explicit HostWrapper(Host& target) : target_(&target) {}
  // Owns `target` (a test host over the real one).
  explicit HostWrapper(std::unique_ptr<Host> target)
      : owned_(std::move(target)), target_(owned_.get()) {}

  // Lets a caller reach the wrapped host directly, past whatever a derived class overrides.
  Host& target() { return *target_; }

  std::int64_t currentSeconds() override { return target_->currentSeconds(); }
  LocalTime localNow() override { return target_->localNow(); }
  int currentHundredths() override { return target_->currentHundredths(); }
  void sleepMilliseconds(int milliseconds) override {
    target_->sleepMilliseconds(milliseconds);
  }
  void writeConsole(std::string_view text) override {
    target_->writeConsole(text);
  }
  void writeErrorConsole(std::string_view text) override {
    target_->writeErrorConsole(text);
  }
  void saveAndSetConsoleTitle(std::string_view title) override {
    target_->saveAndSetConsoleTitle(title);
  }
  void restoreConsoleTitle() override { target_->restoreConsoleTitle(); }
  std::string programPath(std::string_view argv0) override {
    return target_->programPath(argv0);
  }
  std::string commandArgument(std::string_view arg) override {
    return target_->commandArgument(arg);
  }
  const NameCase& nameCase() override { return target_->nameCase(); }
  RunRights takeRunRights(const std::vector<RunPath>& paths) override {
    return target_->takeRunRights(paths);
  }
  RunRights judgeRunRights(const std::vector<RunPath>& paths) override {
    return target_->judgeRunRights(paths);
  }
  LockAttempt lockRun(const std::string& path) override {
    return target_->lockRun(path);
  }
  void unlockRun() override { target_->unlockRun(); }
  std::vector<HostNote> newNotes() override { return target_->newNotes(); }
  std::string whyNotEntered(const std::string& path) override {
    return target_->whyNotEntered(path);
  }
  void watchSignals() override { target_->watchSignals(); }
  int stopRequest() override { return target_->stopRequest(); }
  std::optional<std::string> currentDirectory() override {
    return target_->currentDirectory();
  }
  HostStatus changeDirectory(const std::string& path) override {
    return target_->changeDirectory(path);
  }
  void setCreationTimeMode(bool on) override {
    target_->setCreationTimeMode(on);
  }
  int findFirst(const std::string& pattern, DirEntry& entry,
                int kind) override {
    return target_->findFirst(pattern, entry, kind);
  }
  int findNext(DirEntry& entry) override { return target_->findNext(entry); }
  void findClose(DirEntry& entry) override { target_->findClose(entry); }
  bool mightExist(const std::string& path) override {
    return target_->mightExist(path);
  }
  PathKind pathKind(const std::string& path) override {
    return target_->pathKind(path);
  }
  std::string whyNotWritable(const std::string& path) override {
    return target_->whyNotWritable(path);
  }
  std::string whyNotWritableFile(const std::string& path) override {
    return target_->whyNotWritableFile(path);
  }
  bool isSymbolicLink(const std::string& path) override {
    return target_->isSymbolicLink(path);
  }
  HostStatus makeDirectory(const std::string& path) override {
    return target_->makeDirectory(path);
  }
  HostStatus removeDirectory(const std::string& path) override {
    return target_->removeDirectory(path);
  }
  HostStatus createExclusive(const std::string& path) override {
    return target_->createExclusive(path);
  }
  HostStatus publishFile(const std::string& from,
                         const std::string& to) override {
    return target_->publishFile(from, to);
  }
  OpenedFile createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override {
    return target_->createFile(path, mode, replaces, secret);
  }
  OpenedFile openFile(const std::string& path, const char* mode) override {
    return target_->openFile(path, mode);
  }
  OpenedFile openSettingsFile(const std::string& path) override {
    return target_->openSettingsFile(path);
  }
  ReadText readSmallFile(const std::string& path, std::size_t limit) override {
    return target_->readSmallFile(path, limit);
  }
  ReadText readFileStart(const std::string& path, std::size_t limit) override {
    return target_->readFileStart(path, limit);
  }
  HostStatus syncFile(std::FILE* file) override {
    return target_->syncFile(file);
  }
  HostStatus moveFile(const std::string& from, const std::string& to) override {
    return target_->moveFile(from, to);
  }
  HostStatus deleteFile(const std::string& path) override {
    return target_->deleteFile(path);
  }
  HostStatus renameFile(const std::string& from,
                        const std::string& to) override {
    return target_->renameFile(from, to);
  }

 private:
  // Declared before `target_` because members are initialised in this order and the owning
  // constructor reads `owned_.get()` for `target_`.
  std::unique_ptr<Host> owned_;
  // Used unchecked by each call, so an owned host must not be null.
  Host* target_;
};

}  // namespace ostrel
