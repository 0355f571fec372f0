#pragma once

// Text lines as the flow files, TICs and lists hold them: LF or CR LF line
// ends, any length, NUL bytes and all.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The lines of a file, or of its whole text held in memory. A line is never
// split, so no entry is ever cut in two when it is written back; no
// trailing CR is ever part of a line, however many there are.
//
// A reader given a `longLine` bound never holds more of a line than that:
// a line of more bytes (trailing CRs not counted) is a long line, of which
// next gives only the start; the rest is streamed on by passRest, or
// skipped. Memory then stays bounded whatever a file holds.
class LineReader {
 public:
  static constexpr std::size_t kNoBound =
      std::numeric_limits<std::size_t>::max();

  explicit LineReader(std::FILE* file, std::size_t longLine = kNoBound)
      : file_(file), longLine_(longLine == 0 ? 1 : longLine) {}
  explicit LineReader(std::string_view text, std::size_t longLine = kNoBound)
      : text_(text), longLine_(longLine == 0 ? 1 : longLine) {}
  // The next line, without its line end; false at the end of the text, or
  // once a read failed. For a long line, its first `longLine` bytes, and
  // isLong() is true until the next call; that call skips what passRest
  // did not take.
  bool next(std::string& line);
  bool isLong() const { return long_; }
  // After next gave a long line: hands the rest of it to `sink` (when set)
  // in pieces, its bytes exactly as read (CRs included) up to its LF, which
  // is not handed on. Returns the length of the whole line, trailing CRs
  // not counted. A read error meanwhile ends the line early and sets
  // failed().
  std::uint64_t passRest(
      const std::function<void(std::string_view)>& sink = nullptr);
  // After next returned false: the file could not be read to its end (a
  // read error, or a line too long to hold), so what was read is not all
  // of it.
  bool failed() const { return failed_; }

 private:
  // Reads more of the file into the buffer; false at its end or on error.
  bool fill();
  bool nextInText(std::string& line);
  bool nextInFile(std::string& line);
  // Makes the line starting at at_ a long line: `line` takes its start.
  void startLong(std::string& line, const char* start);

  std::FILE* file_ = nullptr;
  std::string_view text_;
  std::size_t longLine_ = kNoBound;
  std::size_t at_ = 0;
  std::vector<char> buffer_;  // read from the file, from at_ on unread
  // CRs past the bound of the line being read, no longer in the buffer:
  // while they may still prove trailing, they are counted, not held.
  std::uint64_t crsPastBound_ = 0;
  bool long_ = false;     // the current line is long
  bool restDue_ = false;  // and its rest is still to be read
  bool failed_ = false;
};

}  // namespace ostrel
