#include "run/flow_entry.h"

#include <stdio.h>

#include "config/text.h"

namespace ostrel {

bool readLine(std::FILE* file, std::string& line) {
  line.clear();
  bool any = false;
#if defined(__unix__)
  // A whole line at a time, NUL bytes and all; the buffer is kept for the
  // next line (the program reads from one thread).
  static char* buffer = nullptr;
  static std::size_t capacity = 0;
  const ssize_t n = getline(&buffer, &capacity, file);
  if (n > 0) {
    any = true;
    line.assign(buffer, static_cast<std::size_t>(n));
    if (line.back() == '\n') {
      line.pop_back();
    }
  }
#else
  int c;
  while ((c = std::getc(file)) != EOF) {
    any = true;
    if (c == '\n') {
      break;
    }
    line += static_cast<char>(c);
  }
#endif
  // No trailing CR is ever part of an entry or a value, however many.
  while (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return any;
}

bool LineReader::next(std::string& line) {
  if (file_ != nullptr) {
    // Nothing after a failed read: a line could be missing before it.
    if (!failed_ && readLine(file_, line)) {
      return true;
    }
    failed_ = failed_ || readFailed(file_);
    line.clear();
    return false;
  }
  if (at_ >= text_.size()) {
    line.clear();
    return false;
  }
  std::size_t end = text_.find('\n', at_);
  if (end == std::string_view::npos) {
    end = text_.size();
  }
  line.assign(text_.substr(at_, end - at_));
  at_ = end + 1;
  while (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return true;
}

char stripEntryPrefix(std::string& entry) {
  const char first = entry.empty() ? '\0' : entry.front();
  if (first == '#' || first == '^') {
    entry.erase(0, 1);
  }
  return first;
}

void stripAllPrefixes(std::string& entry) {
  if (!entry.empty() &&
      (entry.front() == '#' || entry.front() == '^' || entry.front() == '~')) {
    entry.erase(0, 1);
  }
}

std::string_view entryExtension(std::string_view entry) {
  return entry.size() < 3 ? std::string_view() : entry.substr(entry.size() - 3);
}

bool isEchomailBundle(std::string_view extension) {
  if (extension.size() != 3) {
    return false;
  }
  static constexpr std::string_view kDays[] = {"mo", "tu", "we", "th",
                                               "fr", "sa", "su"};
  for (const std::string_view day : kDays) {
    if (equalsNoCase(extension.substr(0, 2), day)) {
      return true;
    }
  }
  return false;
}

bool isTicExtension(std::string_view extension) {
  return equalsNoCase(extension, "tic");
}

}  // namespace ostrel
