/*
 * Splits an open file or a held text into lines at each LF, with at_ as the position of the first
 * unread byte in either source. A call to next first skips what is left of an earlier long line,
 * then reads from the text or from the buffer, which fill tops up while no LF is in sight. For a
 * long line, startLong leaves at_ just behind the part handed out, and passRest goes on from
 * there. Since fill moves the unread bytes to the front, positions and pointers into buffer_ do
 * not outlast a call to it.
 */
#include "io/line_reader.h"

#include <algorithm>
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

bool holdsMoreThanCrs(const char* from, const char* to) {
  return std::find_if(from, to, [](char c) { return c != '\r'; }) != to;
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
    // Running out of memory counts as a failure, so that the caller can tell it from the end of
    // the file.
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

void LineReader::startLong(std::string& line, const char* start) {
  line.assign(start, longLine_);
  at_ += longLine_;
  long_ = true;
  restDue_ = true;
}

bool LineReader::next(std::string& line) {
  line.clear();
  // at_ still stands inside the long line here; without this step its remainder would come out as
  // a line of its own.
  if (restDue_) {
    passRest();
  }
  long_ = false;
  return file_ == nullptr ? nextInText(line) : nextInFile(line);
}

bool LineReader::nextInText(std::string& line) {
  if (at_ >= text_.size()) {
    return false;
  }
  std::size_t end = text_.find('\n', at_);
  if (end == std::string_view::npos) {
    end = text_.size();
  }
  std::size_t length = end - at_;
  // Trimmed before the bound is checked: with a bound of 4, "abcd\r\r" is a whole line, not a long
  // one.
  while (length > 0 && text_[at_ + length - 1] == '\r') {
    --length;
  }
  if (length > longLine_) {
    startLong(line, text_.data() + at_);
    return true;
  }
  line.assign(text_.substr(at_, length));
  at_ = end + 1;
  return true;
}

bool LineReader::nextInFile(std::string& line) {
  // Nothing after a failed read: a line could be missing before it.
  if (failed_) {
    return false;
  }
  crsPastBound_ = 0;
  std::size_t searched = at_;
  for (;;) {
    const char* data = buffer_.data();
    const std::size_t size = buffer_.size();
    const void* lf = searched < size
                         ? std::memchr(data + searched, '\n', size - searched)
                         : nullptr;
    const std::size_t end =
        lf != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(lf) - data)
            : size;
    // Bytes past the bound that were searched before were CRs only.
    if (end - at_ > longLine_ &&
        holdsMoreThanCrs(data + std::max(searched, at_ + longLine_),
                         data + end)) {
      startLong(line, data + at_);
      return true;
    }
    if (lf != nullptr) {
      line.assign(data + at_, std::min(end - at_, longLine_));
      at_ = end + 1;
      dropTrailingCrs(line);
      return true;
    }
    // No LF yet, and what lies past the bound is CRs only. They are counted and dropped, so that a
    // long run of them cannot grow the buffer; passRest hands them on if another byte follows.
    if (size - at_ > longLine_) {
      crsPastBound_ += size - at_ - longLine_;
      buffer_.resize(at_ + longLine_);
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

std::uint64_t LineReader::passRest(
    const std::function<void(std::string_view)>& sink) {
  if (!restDue_) {
    return 0;
  }
  restDue_ = false;
  std::uint64_t length = longLine_;
  std::uint64_t trailingCrs = 0;  // not counted in the line's length
  const auto hand = [&](std::string_view piece) {
    length += piece.size();
    const std::size_t other = piece.find_last_not_of('\r');
    // A piece of CRs alone extends the run, any other byte restarts it: after "abcd", the pieces
    // "e\r" and "\r\r" give 8 - 3 = 5.
    trailingCrs = other == std::string_view::npos ? trailingCrs + piece.size()
                                                  : piece.size() - other - 1;
    if (sink) {
      sink(piece);
    }
  };
  if (file_ == nullptr) {
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) {
      end = text_.size();
    }
    hand(text_.substr(at_, end - at_));
    at_ = end + 1;
    return length - trailingCrs;
  }
  static const std::string kCrs(256, '\r');
  // These CRs stood right after the bound, so they go out before the buffer; a count of 600 goes
  // as 256, 256 and 88.
  while (crsPastBound_ > 0) {
    const auto crs = static_cast<std::size_t>(
        std::min<std::uint64_t>(crsPastBound_, kCrs.size()));
    hand(std::string_view(kCrs.data(), crs));
    crsPastBound_ -= crs;
  }
  for (;;) {
    const char* data = buffer_.data();
    const std::size_t size = buffer_.size();
    const void* lf =
        at_ < size ? std::memchr(data + at_, '\n', size - at_) : nullptr;
    const std::size_t end =
        lf != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(lf) - data)
            : size;
    if (end > at_) {
      hand(std::string_view(data + at_, end - at_));
    }
    if (lf != nullptr) {
      at_ = end + 1;
      return length - trailingCrs;
    }
    // Marks the whole buffer as read, so that fill drops it and memory does not grow with the
    // line.
    at_ = size;
    if (!fill()) {
      return length - trailingCrs;
    }
  }
}

}  // namespace ostrel
