#pragma once

// A host for unit tests: a clock the test sets, the console captured in a
// string, and files on the real disk (under a TempDir) through the POSIX host.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_wrapper.h"

namespace ostrel {

class FakeHost : public HostWrapper {
 public:
  FakeHost() : HostWrapper(makeHost()) {}

  LocalTime now;
  std::int64_t seconds = 1000;
  std::string console;
  // Standard error, kept apart from standard output.
  std::string errors;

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
    milliseconds_ += milliseconds;
    hundredths += milliseconds_ / 10;
    milliseconds_ %= 10;
    seconds += hundredths / 100;
    hundredths %= 100;
  }
  void writeConsole(std::string_view text) override { console += text; }
  void writeErrorConsole(std::string_view text) override { errors += text; }
  // The program is where the test says it is, not where the test runs.
  std::string programPath(std::string_view argv0) override {
    return std::string(argv0);
  }
  // The test process keeps its own rights, whoever owns its directories.
  RunRights takeRunRights(const std::vector<RunPath>& paths) override {
    static_cast<void>(paths);
    return {};
  }
  RunRights judgeRunRights(const std::vector<RunPath>& paths) override {
    static_cast<void>(paths);
    return {};
  }
  // The test process keeps its own signal handling.
  void watchSignals() override {}
  int stopRequest() override { return 0; }

 private:
  int milliseconds_ = 0;  // into the current hundredth
};

// The one test host that injects faults and records what a run does. A
// fault names a host call and a text that the path must hold (the suffix
// it must end with, for the files a fault fills or breaks):
// - fail: the call fails, with the system's words for `error` as its
//   reason (ENOENT: a file that is not there), or with `reason` where given;
// - runOutOfMemory: the call throws std::bad_alloc, as any allocation of
//   a link's work may;
// - fillDisk: a file opened or created for writing takes its first `bytes`
//   bytes (none by default), every later write failing as on a full disk;
// - breakReads: a file read gives its first `bytes` bytes, then fails as a
//   broken volume does, and a whole read of it fails at once.
// Every call it hooks is counted by name, every file it creates noted and
// every change it is asked for recorded.
class TestHost : public FakeHost {
 public:
  void fail(const std::string& call, const std::string& match, int error = EIO,
            const std::string& reason = {}) {
    faults_.push_back({call, match, Fault::kFail, error, 0, reason});
  }
  void runOutOfMemory(const std::string& call, const std::string& match) {
    faults_.push_back({call, match, Fault::kOutOfMemory, 0, 0, {}});
  }
  void fillDisk(const std::string& suffix, std::size_t bytes = 0) {
    faults_.push_back({"write", suffix, Fault::kFillDisk, 0, bytes, {}});
  }
  void breakReads(const std::string& suffix, std::size_t bytes) {
    faults_.push_back({"read", suffix, Fault::kBreakReads, 0, bytes, {}});
  }
  void clearFaults() { faults_.clear(); }

  std::map<std::string, int> calls;
  std::vector<std::string> created;
  // Every change asked of the real host: "<call> <path>", and for openFile
  // the mode ("openFile w <path>"); files opened for reading are not.
  std::vector<std::string> changes;

  HostStatus syncFile(std::FILE* file) override;
  HostStatus publishFile(const std::string& from,
                         const std::string& to) override;
  HostStatus renameFile(const std::string& from,
                        const std::string& to) override;
  HostStatus deleteFile(const std::string& path) override;
  HostStatus moveFile(const std::string& from, const std::string& to) override;
  HostStatus makeDirectory(const std::string& path) override;
  HostStatus removeDirectory(const std::string& path) override;
  HostStatus createExclusive(const std::string& path) override;
  LockAttempt lockRun(const std::string& path) override;
  int findFirst(const std::string& pattern, DirEntry& entry, int kind) override;
  OpenedFile createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override;
  OpenedFile openFile(const std::string& path, const char* mode) override;
  ReadText readSmallFile(const std::string& path, std::size_t limit) override;

 private:
  struct Fault {
    enum Kind { kFail, kOutOfMemory, kFillDisk, kBreakReads };
    std::string call;
    std::string match;
    Kind kind;
    int error;
    std::size_t bytes;
    std::string reason;
  };
  // Counts `call` on `path` and carries out its faults: the failure it is
  // to end with, or nothing.
  std::optional<HostStatus> hook(const char* call, const std::string& path);
  const Fault* faultOf(const char* call, Fault::Kind kind,
                       const std::string& path) const;
  std::FILE* filled(const std::string& path, std::FILE* file) const;
  std::FILE* broken(const std::string& path, std::FILE* file) const;

  std::vector<Fault> faults_;
};

// An anonymous read-write stream for a test's log or text, gone when
// closed. Not std::tmpfile: the Windows runtime makes that one in the
// drive's root under names that two test processes share.
std::FILE* scratchStream();

// A fresh directory for one test, removed when the test passes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // Writes `name` with `content`; a failure fails the test.
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string root_;
};

}  // namespace ostrel
