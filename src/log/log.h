#pragma once

// The one writer of the run log. Every line begins with its line break, the
// local time "hh:mm:ss " and the level mark ("" to "..."); a line is
// complete when the next one starts. With the console copy on, standard
// output receives exactly the bytes the file receives.
//
// The pieces of a line may hold outside text (names, TIC values): their
// control bytes and C1 controls are written as "?" (terminalText), so that
// no name can break a line or reach the console as an escape sequence.
// The line breaks of the log are the program's own: the time stamp's, and
// those it appends.

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace ostrel {

// A failure that counted against the run, as the log shows it: its line
// (without time stamp and level mark) and the system's reason, if any.
struct FailureRecord {
  std::string line;
  std::string reason;
};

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

  // A new line at `level` (0 to 3) made of `pieces`, joined with nothing;
  // a control byte in a piece is written as "?". Directories the host
  // newly refused to enter (another user controls them) are said first.
  void line(int level, std::initializer_list<std::string_view> pieces);
  void line(int level, std::string_view piece) { line(level, {piece}); }
  // Whether a failure counts against the run: always, never, or unless
  // the file was simply not there (deleted or sent meanwhile).
  enum class Counts { kYes, kNo, kUnlessMissing };
  // A failure of an operation: the line at `level`, then the system's
  // `reason` one level deeper where there is one. It counts against the
  // run (ostrelx ends with status 2) unless `counts` says not: a file that
  // is simply not there, or a busy link, is no failure of the run.
  void failure(int level, std::initializer_list<std::string_view> pieces,
               std::string_view reason, Counts counts = Counts::kYes);
  // The same for a host call that failed, with the host's reason.
  void failure(int level, std::initializer_list<std::string_view> pieces,
               const HostStatus& why, Counts counts = Counts::kYes) {
    const bool counted = counts == Counts::kYes ||
                         (counts == Counts::kUnlessMissing && !why.missing());
    failure(level, pieces, why.reason(), counted ? Counts::kYes : Counts::kNo);
  }
  // What failed so far: counted failures, and a log that could not be
  // written (which cannot be said in the log itself).
  int failures() const { return failures_; }
  // The first of them (kFailuresKept at most: a run that fails a million
  // times must not hold a million lines), for the status file.
  const std::vector<FailureRecord>& failureRecords() const { return records_; }
  static constexpr std::size_t kFailuresKept = 100;
  bool writeFailed() const { return writeFailed_; }
  // Continues the current line with `text`, no break and no time stamp.
  // `text` is the program's own and written as it is, line breaks included:
  // outside text goes into a line's pieces.
  void append(std::string_view text);
  // Pushes buffered text to the file.
  void flush();
  // Stops writing to the file and closes it; false when what was written
  // did not all reach it.
  bool close();

 private:
  void write(std::string_view text);
  void writeLine(int level, std::initializer_list<std::string_view> pieces);
  void writeShown(std::string_view piece);

  Host& host_;
  std::FILE* file_ = nullptr;
  bool console_ = false;
  int failures_ = 0;
  int lastLevel_ = 0;  // of the last line the run wrote
  std::vector<FailureRecord> records_;
  bool writeFailed_ = false;
};

}  // namespace ostrel
