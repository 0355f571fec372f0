#include "log/log.h"

#include <cstdio>

namespace ostrel {

void Log::write(std::string_view text) {
  // Write errors are not detected: logging goes on whatever happens.
  if (file_ != nullptr) {
    std::fwrite(text.data(), 1, text.size(), file_);
  }
  if (console_) {
    host_.writeConsole(text);
  }
}

void Log::line(int level, std::initializer_list<std::string_view> pieces) {
  const LocalTime now = host_.localNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "\n%02d:%02d:%02d ", now.hour % 100,
                now.minute % 100, now.second % 100);
  write(stamp);
  if (level == 1) {
    write(".");
  } else if (level == 2) {
    write("..");
  }
  for (const std::string_view piece : pieces) {
    write(piece);
  }
}

void Log::append(std::string_view text) { write(text); }

void Log::flush() {
  if (file_ != nullptr) {
    std::fflush(file_);
  }
}

}  // namespace ostrel
