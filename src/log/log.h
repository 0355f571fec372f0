#pragma once

// The one writer of the run log. Every line begins with its line break, the
// local time "hh:mm:ss " and the level mark ("", "." or ".."); a line is
// complete when the next one starts. With the console copy on, standard
// output receives exactly the bytes the file receives.
//
// The pieces of a line may hold outside text (names, TIC values): their
// control bytes are written as "?", so that no name can break a line or
// reach the console as an escape sequence. The line breaks of the log are
// the program's own: the time stamp's, and those it appends.

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/host.h"

namespace ostrel {

class Log {
 public:
  explicit Log(Host& host) : host_(host) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Starts writing to `file` (owned by the caller, who closes it).
  void attach(std::FILE* file, bool console) {
    file_ = file;
    console_ = console;
  }

  // A new line at `level` (0, 1 or 2) made of `pieces`, joined with nothing;
  // a control byte in a piece is written as "?".
  void line(int level, std::initializer_list<std::string_view> pieces);
  void line(int level, std::string_view piece) { line(level, {piece}); }
  // Continues the current line with `text`, no break and no time stamp.
  // `text` is the program's own and written as it is, line breaks included:
  // outside text goes into a line's pieces.
  void append(std::string_view text);
  // Pushes buffered text to the file.
  void flush();

 private:
  void write(std::string_view text);
  void writeShown(std::string_view piece);

  Host& host_;
  std::FILE* file_ = nullptr;
  bool console_ = false;
};

}  // namespace ostrel
