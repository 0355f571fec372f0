#include "support/fake_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace ostrel {

std::FILE* scratchStream() {
#ifdef _WIN32
  // "D": the runtime deletes the file when it is closed.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "ostrel-stream-%012llx",
                  static_cast<unsigned long long>(random() >> 16));
    const std::string path = (base / name).string();
    if (!std::filesystem::exists(path)) {
      if (std::FILE* file = std::fopen(path.c_str(), "w+bD")) {
        return file;
      }
    }
  }
  return nullptr;
#else
  return std::tmpfile();
#endif
}

TempDir::TempDir() {
  // A random name, created only when it is new (as mkdtemp does, which the
  // Windows runtime lacks).
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "ostrel-unit-%012llx",
                  static_cast<unsigned long long>(random() >> 16));
    std::error_code error;
    if (std::filesystem::create_directory(base / name, error)) {
      root_ = (base / name).string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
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
