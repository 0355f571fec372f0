#pragma once

// Shared by the fuzz targets: a scratch directory per process, small file
// helpers, a host that keeps every file operation inside that directory (a
// fuzzed flow-file line such as "#/etc/passwd" must never touch the machine)
// and a fatal check that libFuzzer reports as a crash.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host.h"
#include "platform/host_wrapper.h"

namespace ostrel::fuzz {

// A property of the reader under test does not hold: stop with a message so
// that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "\nfuzz property broken: %s\n", what);
  // Bytes a terminal would hide or act on are shown as escapes.
  for (const char c : detail) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\n' || (u >= 0x20 && u < 0x7f && u != '\\')) {
      std::fputc(u, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", u);
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) {
    fail(what, detail);
  }
}

// A fresh directory for this process under /dev/shm (or TMPDIR), so that the
// file-based targets cost little and never collide with another process.
inline const std::string& scratchRoot() {
  static const std::string root = [] {
    const char* base = std::getenv("OSTREL_FUZZ_TMP");
    std::string pattern =
        std::string(base != nullptr                 ? base
                    : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                    : "/tmp") +
        "/ostrel-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      fail("cannot create a scratch directory", pattern);
    }
    return pattern;
  }();
  return root;
}

// Removes everything below `path` (not following symbolic links), then
// `path` itself unless `keepTop`.
inline void removeTree(const std::string& path, bool keepTop = false) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
          removeTree(path + "/" + name);
        }
      }
      closedir(d);
    }
    if (!keepTop) {
      rmdir(path.c_str());
    }
  } else {
    unlink(path.c_str());
  }
}

inline void writeFile(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    fail("cannot write a fixture file", path);
  }
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

inline bool readFile(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  out.clear();
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out.append(buffer, got);
  }
  std::fclose(f);
  return true;
}

// Stamps `path` at noon `days` days ago, so that its age in days is exact.
inline void ageFile(const std::string& path, int days) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = 12;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_mday -= days;
  tm.tm_isdst = -1;
  const std::time_t stamp = std::mktime(&tm);
  struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The real POSIX host, confined to `root`: a path that is absolute outside
// it, or that climbs with "..", does not exist and cannot be created. Every
// call that takes a path is checked here; the rest go to the real host, so
// that a call added to the host later is forwarded, not lost. A refused call
// fails as a missing file does, which is what the run saw when it looked.
class SandboxHost final : public HostWrapper {
 public:
  explicit SandboxHost(std::string root)
      : HostWrapper(makeHost()), root_(std::move(root)) {}

  void writeConsole(std::string_view) override {}
  void writeErrorConsole(std::string_view) override {}
  LockAttempt lockRun(const std::string& path) override {
    return inside(path) ? HostWrapper::lockRun(path)
                        : LockAttempt{LockResult::kCannotTake, refused()};
  }
  HostStatus changeDirectory(const std::string& path) override {
    return inside(path) ? HostWrapper::changeDirectory(path) : refused();
  }
  int findFirst(const std::string& pattern, DirEntry& entry,
                int kind) override {
    if (!inside(pattern)) {
      findClose(entry);
      return -1;
    }
    return HostWrapper::findFirst(pattern, entry, kind);
  }
  bool mightExist(const std::string& path) override {
    return inside(path) && HostWrapper::mightExist(path);
  }
  PathKind pathKind(const std::string& path) override {
    return inside(path) ? HostWrapper::pathKind(path) : PathKind::kNone;
  }
  std::string whyNotWritable(const std::string& path) override {
    return inside(path) ? HostWrapper::whyNotWritable(path)
                        : "outside the scratch directory";
  }
  std::string whyNotWritableFile(const std::string& path) override {
    return inside(path) ? HostWrapper::whyNotWritableFile(path)
                        : "outside the scratch directory";
  }
  bool isSymbolicLink(const std::string& path) override {
    return inside(path) && HostWrapper::isSymbolicLink(path);
  }
  std::string whyNotEntered(const std::string& path) override {
    return inside(path) ? HostWrapper::whyNotEntered(path) : std::string();
  }
  HostStatus makeDirectory(const std::string& path) override {
    return inside(path) ? HostWrapper::makeDirectory(path) : refused();
  }
  HostStatus removeDirectory(const std::string& path) override {
    return inside(path) ? HostWrapper::removeDirectory(path) : refused();
  }
  HostStatus createExclusive(const std::string& path) override {
    return inside(path) ? HostWrapper::createExclusive(path) : refused();
  }
  HostStatus publishFile(const std::string& from,
                         const std::string& to) override {
    return inside(from) && inside(to) ? HostWrapper::publishFile(from, to)
                                      : refused();
  }
  OpenedFile createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override {
    return inside(path) && (replaces.empty() || inside(replaces))
               ? HostWrapper::createFile(path, mode, replaces, secret)
               : OpenedFile{nullptr, refused()};
  }
  OpenedFile openFile(const std::string& path, const char* mode) override {
    return inside(path) ? HostWrapper::openFile(path, mode)
                        : OpenedFile{nullptr, refused()};
  }
  OpenedFile openSettingsFile(const std::string& path) override {
    return inside(path) ? HostWrapper::openSettingsFile(path)
                        : OpenedFile{nullptr, refused()};
  }
  ReadText readSmallFile(const std::string& path, std::size_t limit) override {
    return inside(path) ? HostWrapper::readSmallFile(path, limit)
                        : ReadText{std::nullopt, refused()};
  }
  ReadText readFileStart(const std::string& path, std::size_t limit) override {
    return inside(path) ? HostWrapper::readFileStart(path, limit)
                        : ReadText{std::nullopt, refused()};
  }
  HostStatus deleteFile(const std::string& path) override {
    return inside(path) ? HostWrapper::deleteFile(path) : refused();
  }
  HostStatus moveFile(const std::string& from, const std::string& to) override {
    return inside(from) && inside(to) ? HostWrapper::moveFile(from, to)
                                      : refused();
  }
  HostStatus renameFile(const std::string& from,
                        const std::string& to) override {
    return inside(from) && inside(to) ? HostWrapper::renameFile(from, to)
                                      : refused();
  }

 private:
  // Relative paths are taken from the working directory, which the run
  // keeps inside the root; ".." could still climb out.
  bool inside(const std::string& path) const { return confined(path); }

  // A path outside fails as a missing file does.
  static HostStatus refused() {
    return HostStatus::failed(ENOENT, "outside the scratch directory",
                              Missing::kYes);
  }

  bool confined(const std::string& path) const {
    if (path.find('\0') != std::string::npos) {
      return false;
    }
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) {
        end = path.size();
      }
      if (path.compare(start, end - start, "..") == 0) {
        return false;
      }
      start = end + 1;
    }
    if (!path.empty() && path[0] == '/') {
      return path.compare(0, root_.size() + 1, root_ + "/") == 0;
    }
    return true;
  }

  std::string root_;
};

}  // namespace ostrel::fuzz
