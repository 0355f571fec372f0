/*
 * Applies the header's one-byte case functions to whole strings. The length never changes, and
 * equalsNoCase compares lengths first because std::equal is given no end for `b`.
 */
#include "base/ascii.h"

#include <algorithm>

namespace ostrel {

std::string foldText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = foldCase(c);
  }
  return out;
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = upperCase(c);
  }
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return foldCase(x) == foldCase(y); });
}

}  // namespace ostrel
