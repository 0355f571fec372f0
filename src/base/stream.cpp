/*
 * Reads a stream in chunks up to its end or the limit. A read error drops what was already read,
 * so it can't pass for a short file.
 */
#include "base/stream.h"

#include <algorithm>

namespace ostrel {

std::optional<std::string> readStream(std::FILE* file, std::size_t limit) {
  std::string text;
  char chunk[65536];
  std::size_t got;
  while (text.size() < limit &&
         (got = std::fread(chunk, 1,
                           std::min(sizeof chunk, limit - text.size()), file)) >
             0) {
    text.append(chunk, got);
  }
  if (std::ferror(file) != 0) {
    return std::nullopt;
  }
  return text;
}

}  // namespace ostrel
