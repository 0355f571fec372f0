#pragma once

// Entries of a flow file: one file the mailer is to send per line, with an
// optional prefix ("#" truncate, "^" delete after sending, "~" sent).

#include <optional>
#include <string>
#include <string_view>

#include "io/line_reader.h"
#include "platform/profile.h"

namespace ostrel {

// Removes one leading "#" or "^" (in that order) and returns the line's
// first character as read ('\0' for an empty line).
char stripEntryPrefix(std::string& entry);

// Removes one leading "#", "^" or "~".
void stripAllPrefixes(std::string& entry);

// The last three characters (dot or not); empty for a shorter entry.
std::string_view entryExtension(std::string_view entry);

// "mo", "tu", "we", "th", "fr", "sa" or "su", any case, then any character.
bool isEchomailBundle(std::string_view extension);
bool isTicExtension(std::string_view extension);

// The prefixes that were removed and are written back with the entry.
inline bool isFilePrefix(char prefix) { return prefix == '#' || prefix == '^'; }

// The longest line that can name a file: a prefix, the sent mark "~" and
// the longest path of the build (whose capacity counts the NUL). A longer
// line names no file; it is read only by its start (LineReader's bound).
inline std::size_t longestEntryLine(const BuildProfile& profile) {
  return profile.pathCapacity + 1;
}

// What the log shows of a long line: its first bytes, a byte below 0x20
// (TAB aside) or 0x7F written as "?".
inline constexpr std::size_t kLongLineShown = 64;
std::string longLineShown(std::string_view start);

}  // namespace ostrel
