/*
 * Judges a flow-file line by its text alone: a leading marker comes off, and the last three
 * characters then tell a bundle or a TIC from other files.
 */
#include "run/flow_entry.h"

#include "base/ascii.h"

namespace ostrel {

char stripEntryPrefix(std::string& entry) {
  // Taken before the erase and returned even when nothing is removed: "~x" gives '~' and stays
  // whole, so the sent mark remains visible.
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

std::string longLineShown(std::string_view start) {
  std::string shown(start.substr(0, kLongLineShown));
  for (char& c : shown) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would turn
    // into "?".
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
      c = '?';
    }
  }
  return shown;
}

}  // namespace ostrel
