#include "support/fake_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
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
  std::FILE* file = nullptr;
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
        if (!std::filesystem::create_directory(path, error)) {
          return false;
        }
        root_ = path;
        return true;
      });
  if (!made) {
    throw std::runtime_error("cannot create a temporary directory");
  }
}

TempDir::~TempDir() {
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept test directory %s\n", root_.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  // A fixture that is not there would let a test pass on nothing.
  std::ofstream out(path(name), std::ios::binary);
  out << content;
  out.close();
  if (!out) {
    ADD_FAILURE() << "fixture not written: " << path(name);
  }
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool TempDir::exists(const std::string& name) const {
  return std::filesystem::exists(path(name));
}

}  // namespace ostrel
