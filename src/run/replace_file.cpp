#include "run/replace_file.h"

#include <tuple>

namespace ostrel {

bool writeText(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

bool commitReplacement(Host& host, Log& log, std::FILE* copy, bool written,
                       const std::string& copyPath, const std::string& target) {
  // A full disk may show only when the buffer is flushed; the copy is on
  // the disk before it takes the original's name.
  const bool synced = written && host.syncFile(copy) == 0;
  const bool closed = std::fclose(copy) == 0 && synced;
  if (!written || !closed) {
    // Named by the file that stays as it was; the copy is gone.
    log.line(1, {"Error writing ", target});
    std::ignore = host.deleteFile(copyPath);
    return false;
  }
  if (host.renameFile(copyPath, target) != 0) {
    log.line(1, {"Can't rename ", copyPath});
    std::ignore = host.deleteFile(copyPath);
    return false;
  }
  return true;
}

}  // namespace ostrel
