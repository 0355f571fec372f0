#include "io/line_reader.h"

#include <cstring>
#include <new>

namespace ostrel {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

void dropTrailingCrs(std::string& line) {
  while (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
}

}  // namespace

bool LineReader::fill() {
  // What is left moves to the front; the buffer grows for a long line.
  buffer_.erase(buffer_.begin(),
                buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
  at_ = 0;
  const std::size_t have = buffer_.size();
  try {
    buffer_.resize(have + kChunk);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    buffer_.resize(have);
    return false;
  }
  const std::size_t got = std::fread(buffer_.data() + have, 1, kChunk, file_);
  buffer_.resize(have + got);
  if (got == 0 && std::ferror(file_) != 0) {
    failed_ = true;
  }
  return got > 0;
}

bool LineReader::next(std::string& line) {
  line.clear();
  if (file_ == nullptr) {
    if (at_ >= text_.size()) {
      return false;
    }
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) {
      end = text_.size();
    }
    line.assign(text_.substr(at_, end - at_));
    at_ = end + 1;
    dropTrailingCrs(line);
    return true;
  }
  // Nothing after a failed read: a line could be missing before it.
  if (failed_) {
    return false;
  }
  std::size_t searched = at_;
  for (;;) {
    const char* start = buffer_.data() + searched;
    const void* lf = searched < buffer_.size()
                         ? std::memchr(start, '\n', buffer_.size() - searched)
                         : nullptr;
    if (lf != nullptr) {
      const std::size_t end = static_cast<std::size_t>(
          static_cast<const char*>(lf) - buffer_.data());
      line.assign(buffer_.data() + at_, end - at_);
      at_ = end + 1;
      dropTrailingCrs(line);
      return true;
    }
    searched = buffer_.size() - at_;  // after the move to the front
    if (!fill()) {
      if (failed_ || at_ >= buffer_.size()) {
        return false;
      }
      line.assign(buffer_.data() + at_, buffer_.size() - at_);  // no LF
      at_ = buffer_.size();
      dropTrailingCrs(line);
      return true;
    }
  }
}

}  // namespace ostrel
