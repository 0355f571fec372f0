#pragma once

// A host for unit tests: a clock the test sets, the console captured in a
// string, and files on the real disk (under a TempDir) through the POSIX host.

#include <cstdio>
#include <memory>
#include <set>
#include <string>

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
  // The test process keeps its own signal handling.
  void watchSignals() override {}
  int stopRequest() override { return 0; }

 private:
  int milliseconds_ = 0;  // into the current hundredth
};

// A test host whose chosen calls fail, as a full disk or a broken volume
// makes them fail: each call named in `failing` fails for the paths that
// hold `match` (syncFile, which has no path, for every file).
class FailingHost : public FakeHost {
 public:
  std::set<std::string> failing;
  std::string match;

  int syncFile(std::FILE* file) override {
    return failing.count("syncFile") != 0 ? 1 : FakeHost::syncFile(file);
  }
  int publishFile(const std::string& from, const std::string& to) override {
    return fails("publishFile", to) ? 1 : FakeHost::publishFile(from, to);
  }
  int renameFile(const std::string& from, const std::string& to) override {
    return fails("renameFile", to) ? 1 : FakeHost::renameFile(from, to);
  }
  std::FILE* createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override {
    return fails("createFile", path)
               ? nullptr
               : FakeHost::createFile(path, mode, replaces, secret);
  }

 private:
  bool fails(const char* call, const std::string& path) const {
    return failing.count(call) != 0 && path.find(match) != std::string::npos;
  }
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
