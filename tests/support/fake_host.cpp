#include "support/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>

namespace ostrel {

namespace {

// Tries paths under the temporary directory, each with a random part, until
// `make` takes one: as mkdtemp and mkstemp do, which the Windows runtime
// lacks.
template <typename Make>
bool makeUnderTemp(const char* prefix, Make make) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  // The bound matters where the temporary directory takes nothing at all: after 100 refusals the
  // caller gets false instead of a loop without end.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    // The shift leaves 48 random bits, at most the 12 hex digits the format pads to. With the
    // prefix "ostrel-stream" a name takes 13 + 1 + 12 characters and the null, 27 of the 40.
    std::snprintf(name, sizeof name, "%s-%012llx", prefix,
                  static_cast<unsigned long long>(random() >> 16));
    if (make((base / name).string())) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::FILE* scratchStream() {
#ifdef _WIN32
  // Stays null when no attempt opens a file, so a caller must expect null here as it must from
  // std::tmpfile.
  std::FILE* file = nullptr;
  // A path that exists is refused first, because mode "w" would empty a file that belongs to
  // someone else.
  makeUnderTemp("ostrel-stream", [&file](const std::string& path) {
    // "D": the runtime deletes the file when it is closed.
    file = std::filesystem::exists(path) ? nullptr
                                         : std::fopen(path.c_str(), "w+bD");
    return file != nullptr;
  });
  return file;
#else
  return std::tmpfile();
#endif
}

TempDir::TempDir() {
  const bool made =
      makeUnderTemp("ostrel-unit", [this](const std::string& path) {
        std::error_code error;
        // For a directory that is already there this returns false without an error, so only one
        // made by this very call is taken.
        if (!std::filesystem::create_directory(path, error)) {
          return false;
        }
        root_ = path;
        return true;
      });
  if (!made) {
    // Thrown from the constructor, so the destructor does not run and nothing is removed.
    throw std::runtime_error("cannot create a temporary directory");
  }
}

TempDir::~TempDir() {
  // Counts the failures of the current test up to this moment, fatal or not.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept test directory %s\n", root_.c_str());
    return;
  }
  std::error_code ignored;
  // The overload with an error code, since an exception leaving a destructor would end the test
  // program.
  std::filesystem::remove_all(root_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  // A fixture that is not there would let a test pass on nothing.
  std::ofstream out(path(name), std::ios::binary);
  out << content;
  // Closing flushes the buffer, so a write that fails only then still shows in the state tested
  // next.
  out.close();
  if (!out) {
    ADD_FAILURE() << "fixture not written: " << path(name);
  }
}

std::string TempDir::read(const std::string& name) const {
  // A file that cannot be opened reads as an empty string and records no failure; use `exists`
  // where the two must be told apart.
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool TempDir::exists(const std::string& name) const {
  return std::filesystem::exists(path(name));
}

std::optional<HostStatus> TestHost::hook(const char* call,
                                         const std::string& path) {
  ++calls[call];
  if (faultOf(call, Fault::kOutOfMemory, path) != nullptr) {
    throw std::bad_alloc();
  }
  const Fault* fault = faultOf(call, Fault::kFail, path);
  if (fault == nullptr) {
    return std::nullopt;
  }
  const Missing missing = fault->error == ENOENT ? Missing::kYes : Missing::kNo;
  return HostStatus::failed(
      fault->error,
      fault->reason.empty() ? std::strerror(fault->error) : fault->reason,
      missing);
}

// The first match in the order of adding wins. The pointer goes into `faults_`, so it must not be
// kept across a call that adds or clears faults.
const TestHost::Fault* TestHost::faultOf(const char* call, Fault::Kind kind,
                                         const std::string& path) const {
  const bool bySuffix = kind == Fault::kFillDisk || kind == Fault::kBreakReads;
  for (const Fault& fault : faults_) {
    // The suffix ".pkt" holds for "out/1.pkt" but not for "out/1.pkt.tmp"; for the other kinds the
    // text may stand anywhere in the path, and an empty path matches whatever the fault names.
    const bool holds =
        bySuffix ? path.size() >= fault.match.size() &&
                       path.compare(path.size() - fault.match.size(),
                                    fault.match.size(), fault.match) == 0
                 : path.empty() || path.find(fault.match) != std::string::npos;
    if (fault.kind == kind && fault.call == call && holds) {
      return &fault;
    }
  }
  return nullptr;
}

HostStatus TestHost::moveFile(const std::string& from, const std::string& to) {
  changes.push_back("moveFile " + from + " " + to);
  std::optional<HostStatus> failed = hook("moveFile", to);
  return failed ? *failed : FakeHost::moveFile(from, to);
}

HostStatus TestHost::makeDirectory(const std::string& path) {
  changes.push_back("makeDirectory " + path);
  std::optional<HostStatus> failed = hook("makeDirectory", path);
  return failed ? *failed : FakeHost::makeDirectory(path);
}

HostStatus TestHost::removeDirectory(const std::string& path) {
  changes.push_back("removeDirectory " + path);
  std::optional<HostStatus> failed = hook("removeDirectory", path);
  return failed ? *failed : FakeHost::removeDirectory(path);
}

HostStatus TestHost::createExclusive(const std::string& path) {
  changes.push_back("createExclusive " + path);
  std::optional<HostStatus> failed = hook("createExclusive", path);
  return failed ? *failed : FakeHost::createExclusive(path);
}

LockAttempt TestHost::lockRun(const std::string& path) {
  changes.push_back("lockRun " + path);
  if (std::optional<HostStatus> failed = hook("lockRun", path)) {
    return {LockResult::kCannotTake, *failed};
  }
  return FakeHost::lockRun(path);
}

HostStatus TestHost::syncFile(std::FILE* file) {
  // A sync names no path: a fault on it holds for every file.
  std::optional<HostStatus> failed = hook("syncFile", {});
  return failed ? *failed : FakeHost::syncFile(file);
}

HostStatus TestHost::publishFile(const std::string& from,
                                 const std::string& to) {
  changes.push_back("publishFile " + to);
  std::optional<HostStatus> failed = hook("publishFile", to);
  return failed ? *failed : FakeHost::publishFile(from, to);
}

HostStatus TestHost::renameFile(const std::string& from,
                                const std::string& to) {
  changes.push_back("renameFile " + to);
  std::optional<HostStatus> failed = hook("renameFile", to);
  return failed ? *failed : FakeHost::renameFile(from, to);
}

HostStatus TestHost::deleteFile(const std::string& path) {
  changes.push_back("deleteFile " + path);
  std::optional<HostStatus> failed = hook("deleteFile", path);
  return failed ? *failed : FakeHost::deleteFile(path);
}

int TestHost::findFirst(const std::string& pattern, DirEntry& entry, int kind) {
  return hook("findFirst", pattern) ? -1
                                    : FakeHost::findFirst(pattern, entry, kind);
}

OpenedFile TestHost::createFile(const std::string& path, const char* mode,
                                const std::string& replaces, bool secret) {
  changes.push_back("createFile " + path);
  if (std::optional<HostStatus> failed = hook("createFile", path)) {
    return {nullptr, *failed};
  }
  created.push_back(path);
  OpenedFile made = FakeHost::createFile(path, mode, replaces, secret);
  made.file = filled(path, made.file);
  return made;
}

OpenedFile TestHost::openFile(const std::string& path, const char* mode) {
  if (mode[0] != 'r') {
    changes.push_back(std::string("openFile ") + mode + " " + path);
  }
  if (std::optional<HostStatus> failed = hook("openFile", path)) {
    return {nullptr, *failed};
  }
  OpenedFile opened = FakeHost::openFile(path, mode);
  opened.file =
      mode[0] == 'r' ? broken(path, opened.file) : filled(path, opened.file);
  return opened;
}

ReadText TestHost::readSmallFile(const std::string& path, std::size_t limit) {
  if (std::optional<HostStatus> failed = hook("readSmallFile", path)) {
    return {std::nullopt, *failed};
  }
  if (faultOf("read", Fault::kBreakReads, path) != nullptr) {
    return {std::nullopt, stdioFailure(EIO)};  // so the run reads it by lines
  }
  return FakeHost::readSmallFile(path, limit);
}

#if defined(__GLIBC__)
std::FILE* TestHost::filled(const std::string& path, std::FILE* file) const {
  if (file == nullptr || faultOf("write", Fault::kFillDisk, path) == nullptr) {
    return file;
  }
  struct Sink {
    std::FILE* file;
    std::size_t room;  // bytes the disk still takes
  };
  auto* sink = new Sink{file, faultOf("write", Fault::kFillDisk, path)->bytes};
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    auto* s = static_cast<Sink*>(cookie);
    const std::size_t n = std::min(size, s->room);
    if (n == 0) {
      errno = ENOSPC;
      return -1;
    }
    s->room -= n;
    if (n < size) {
      // stdio takes a short write for a failed one: this is its reason.
      errno = ENOSPC;
    }
    return static_cast<ssize_t>(std::fwrite(data, 1, n, s->file));
  };
  io.close = [](void* cookie) {
    auto* s = static_cast<Sink*>(cookie);
    const int closed = std::fclose(s->file);
    delete s;
    return closed;
  };
  return fopencookie(sink, "w", io);
}

std::FILE* TestHost::broken(const std::string& path, std::FILE* file) const {
  const Fault* fault = faultOf("read", Fault::kBreakReads, path);
  if (file == nullptr || fault == nullptr) {
    return file;
  }
  struct Source {
    std::FILE* file;
    std::size_t at;
    std::size_t failAt;
  };
  // On the heap because it must outlive this call; the close function frees it.
  auto* source = new Source{file, 0, fault->bytes};
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    auto* s = static_cast<Source*>(cookie);
    if (s->at >= s->failAt) {
      errno = EIO;
      return -1;
    }
    // With `failAt` 5, a request for 4096 bytes gets 5 and the next one fails. A file shorter than
    // `failAt` just ends, as `fread` then gives 0.
    const std::size_t n =
        std::fread(buffer, 1, std::min(size, s->failAt - s->at), s->file);
    s->at += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) {
    auto* s = static_cast<Source*>(cookie);
    std::fclose(s->file);
    delete s;
    return 0;
  };
  return fopencookie(source, "r", io);
}
#else
// Without glibc's custom streams the disk never fills and reads never
// break; the tests that need them are glibc-only.
std::FILE* TestHost::filled(const std::string&, std::FILE* file) const {
  return file;
}
std::FILE* TestHost::broken(const std::string&, std::FILE* file) const {
  return file;
}
#endif

}  // namespace ostrel
