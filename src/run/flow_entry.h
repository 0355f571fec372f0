#pragma once

// Entries of a flow file: one file the mailer is to send per line, with an
// optional prefix ("#" truncate, "^" delete after sending, "~" sent).

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Reads one physical line of any length from `file` into `line`, without its
// line feed and without the CRs before it. Returns false at the end of the file
// when nothing was read, and on a read error (then readFailed says so). A
// line is never split, so no entry is ever cut in two when it is written
// back.
bool readLine(std::FILE* file, std::string& line);

// After readLine returned false: true when that was no end of file but a
// read error, or a line too long to hold.
inline bool readFailed(std::FILE* file) { return std::feof(file) == 0; }

// The lines of a flow file by the rules of readLine, read from the file or
// from its whole text held in memory.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  explicit LineReader(std::string_view text) : text_(text) {}
  bool next(std::string& line);
  // After next returned false: the file could not be read to its end, so
  // what was read is not all of it.
  bool failed() const { return failed_; }

 private:
  std::FILE* file_ = nullptr;
  std::string_view text_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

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

}  // namespace ostrel
