#pragma once

// Fatal start-up errors. The loader returns them as values; the run prints
// the text on the console exactly and ends with status 1. Those met before
// the log is open (the control file, the rights, the lock) reach only the
// console; those met once it is open (OUTBOUND, PKTDIR, the reports) are
// also the log's last lines.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct ControlError {
  std::string message;  // the exact console text
};

// "\nError: <text>"
std::string reportError(std::string_view text);
// "\nError in line <n>: <text>"
std::string reportLineError(std::string_view text, unsigned line);

ControlError fatalLineError(std::string_view text, unsigned line);
ControlError fatalAlreadyDefined(std::string_view keyword, unsigned line);
ControlError fatalUnrecognizedValue(std::string_view keyword);
// `text` is "Can't open " or "error reading ".
ControlError fatalFileError(std::string_view text, std::string_view path);
// "\nError: \"<keyword>\" not defined.\n"
ControlError fatalNotDefined(std::string_view keyword);

// How many of the control file's errors a reading wants: a run stops at
// the first, as it always has; a check (ostrelx -t) wants them all.
enum class ErrorCount { kFirst, kAll };

// The longest piece of a control-file line a message quotes: enough for
// any keyword, token or path a sysop would look for.
constexpr std::size_t kQuotedTextLimit = 120;

// Collects the errors of one reading of the control file, and says where
// each is, in the compiler's form "<file>:<line>: <text>" on the line after
// the message, so that an editor jumps there. `file` empty: no such lines
// (the builds whose messages stay as they were). `mayQuote` tells, when
// first asked, whether the words of the file may be shown: a root run
// read it with root's rights, and another user who can point its path at
// a file of root's must not read that file's words in the messages.
class ControlProblems {
 public:
  ControlProblems(ErrorCount count, std::string file,
                  std::function<bool()> mayQuote = {});

  // Notes `error` with the places it names (line numbers and the text at
  // fault there). True when the reading is to stop: the first error of a
  // reading that wants only one.
  bool add(ControlError error,
           const std::vector<std::pair<unsigned, std::string>>& places = {});
  // The same for an error of one line.
  bool addAt(ControlError error, unsigned line, std::string_view text);
  // Notes a line "<file>: <text>" after `error`, for an error of the
  // whole file.
  bool addForFile(ControlError error, std::string_view text);

  // Decides now whether the file may be quoted: before the run gives up
  // root's rights, after which the question would have another answer.
  void settleQuoting();

  // Whether the file's words may be shown (settled on first asking).
  bool quoting() {
    settleQuoting();
    return *quoting_;
  }

  bool stopped() const { return count_ == ErrorCount::kFirst && !all_.empty(); }
  const std::vector<ControlError>& all() const { return all_; }
  std::optional<ControlError> first() const;

 private:
  std::string placeLine(unsigned line, std::string_view text);

  ErrorCount count_;
  std::string file_;
  std::function<bool()> mayQuote_;
  std::optional<bool> quoting_;
  std::vector<ControlError> all_;
};

}  // namespace ostrel
