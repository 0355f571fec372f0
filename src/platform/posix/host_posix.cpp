// POSIX host services. The only core-facing file that includes OS headers.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/host.h"

namespace ostrel {
namespace {

class PosixHost final : public Host {
 public:
  std::int64_t currentSeconds() override {
    return static_cast<std::int64_t>(std::time(nullptr));
  }

  LocalTime localNow() override {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.weekday = tm.tm_wday;
    return t;
  }

  void writeConsole(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }

  std::optional<std::string> currentDirectory() override {
    std::vector<char> buffer(4096);
    for (;;) {
      if (getcwd(buffer.data(), buffer.size()) != nullptr) {
        return std::string(buffer.data());
      }
      if (errno != ERANGE || buffer.size() > (1u << 20)) {
        return std::nullopt;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  int changeDirectory(const std::string& path) override {
    return chdir(path.c_str()) == 0 ? 0 : 1;
  }

  std::FILE* openFile(const std::string& path, const char* mode) override {
    return std::fopen(path.c_str(), mode);
  }

  int deleteFile(const std::string& path) override {
    return unlink(path.c_str()) == 0 ? 0 : 1;
  }

  int renameFile(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : 1;
  }
};

}  // namespace

std::unique_ptr<Host> makeHost() { return std::make_unique<PosixHost>(); }

}  // namespace ostrel
