#pragma once

// Text lines as the flow files, TICs and lists hold them: LF or CR LF line
// ends, any length, NUL bytes and all.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The lines of a file, or of its whole text held in memory. A line is never
// split, so no entry is ever cut in two when it is written back; no
// trailing CR is ever part of a line, however many there are.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  explicit LineReader(std::string_view text) : text_(text) {}
  // The next line, without its line end; false at the end of the text, or
  // once a read failed.
  bool next(std::string& line);
  // After next returned false: the file could not be read to its end (a
  // read error, or a line too long to hold), so what was read is not all
  // of it.
  bool failed() const { return failed_; }

 private:
  // Reads more of the file into the buffer; false at its end or on error.
  bool fill();

  std::FILE* file_ = nullptr;
  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<char> buffer_;  // read from the file, from at_ on unread
  bool failed_ = false;
};

}  // namespace ostrel
