#pragma once

// Fatal start-up errors. The loader returns them as values; the run prints
// the text on the console exactly and ends with status 1. Those met before
// the log is open (the control file, the rights, the lock) reach only the
// console; those met once it is open (OUTBOUND, PKTDIR, the reports) are
// also the log's last lines.

#include <string>
#include <string_view>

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

}  // namespace ostrel
