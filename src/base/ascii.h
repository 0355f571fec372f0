#pragma once

// ASCII case: keywords and the words of TICs and flow entries are compared
// without regard to it, bytes above 127 are left as they are. Names fold
// case as the host says (platform/name_case.h), ASCII on every build but
// Windows.

#include <string>
#include <string_view>

namespace ostrel {

// Inline: they run for every character a sorted listing compares.
inline char foldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline char upperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// `text` in lower case.
std::string foldText(std::string_view text);

// `text` in upper case.
std::string toUpper(std::string_view text);

// True when `a` and `b` differ at most in case.
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace ostrel
