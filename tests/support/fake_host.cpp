/*
 * Backs the unit tests with scratch files on the real disk and with a host that fails on demand.
 * Each file call that TestHost overrides first passes through `hook`, which counts it and looks
 * for a matching entry in `faults_`; a call that no fault refuses goes on to FakeHost. Streams
 * have a second path: they are opened for real and then wrapped, so that the failure comes later,
 * at a write or a read. The reason for a refused call stays in `faulted_` until the next hooked
 * call.
 */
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

bool TestHost::hook(const char* call, const std::string& path) {
  // Counted before any fault is looked up, so refused calls are in the number too.
  ++calls[call];
  faulted_ = 0;
  // Looked up before kFail, so it wins when both kinds match the same call.
  if (faultOf(call, Fault::kOutOfMemory, path) != nullptr) {
    throw std::bad_alloc();
  }
  if (const Fault* fault = faultOf(call, Fault::kFail, path)) {
    faulted_ = fault->error;
    return true;
  }
  return false;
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

int TestHost::syncFile(std::FILE* file) {
  // A sync names no path: a fault on it holds for every file.
  return hook("syncFile", {}) ? 1 : FakeHost::syncFile(file);
}

int TestHost::publishFile(const std::string& from, const std::string& to) {
  // Faults match the target name, not the source; `renameFile` does the same.
  return hook("publishFile", to) ? 1 : FakeHost::publishFile(from, to);
}

int TestHost::renameFile(const std::string& from, const std::string& to) {
  return hook("renameFile", to) ? 1 : FakeHost::renameFile(from, to);
}

int TestHost::deleteFile(const std::string& path) {
  return hook("deleteFile", path) ? 1 : FakeHost::deleteFile(path);
}

int TestHost::findFirst(const std::string& pattern, DirEntry& entry, int kind) {
  return hook("findFirst", pattern) ? -1
                                    : FakeHost::findFirst(pattern, entry, kind);
}

std::FILE* TestHost::createFile(const std::string& path, const char* mode,
                                const std::string& replaces, bool secret) {
  if (hook("createFile", path)) {
    return nullptr;
  }
  // Noted before the real host is asked, so a path is listed even if its creation then fails; one
  // refused by a fault is not.
  created.push_back(path);
  return filled(path, FakeHost::createFile(path, mode, replaces, secret));
}

std::FILE* TestHost::openFile(const std::string& path, const char* mode) {
  if (hook("openFile", path)) {
    return nullptr;
  }
  std::FILE* file = FakeHost::openFile(path, mode);
  // The first letter alone decides, so "r+" counts as reading and a full disk does not touch it.
  return mode[0] == 'r' ? broken(path, file) : filled(path, file);
}

std::optional<std::string> TestHost::readSmallFile(const std::string& path,
                                                   std::size_t limit) {
  if (hook("readSmallFile", path) ||
      faultOf("read", Fault::kBreakReads, path) != nullptr) {
    return std::nullopt;  // so that the run reads it by lines
  }
  return FakeHost::readSmallFile(path, limit);
}

#if defined(__GLIBC__)
std::FILE* TestHost::filled(const std::string& path, std::FILE* file) const {
  if (file == nullptr || faultOf("write", Fault::kFillDisk, path) == nullptr) {
    return file;
  }
  cookie_io_functions_t io{};
  io.write = [](void*, const char*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  // The wrapper owns the real stream: closing the one closes the other.
  io.close = [](void* cookie) {
    return std::fclose(static_cast<std::FILE*>(cookie));
  };
  return fopencookie(file, "w", io);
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
