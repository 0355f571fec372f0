#include "platform/wildcard.h"

#include <cstddef>

namespace ostrel {

std::string foldText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = foldCase(c);
  }
  return out;
}

bool hasWildcards(std::string_view text) {
  for (const char c : text) {
    if (c == '*' || c == '?') {
      return true;
    }
  }
  return false;
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") {
    return true;
  }
  // Iterative glob with one backtrack point: linear in practice, never
  // exponential whatever the pattern.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || foldCase(pattern[p]) == foldCase(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  // "name.*" also matches "name" without a dot, as DOS does.
  if (p + 2 == pattern.size() && pattern[p] == '.' && pattern[p + 1] == '*') {
    return true;
  }
  return p == pattern.size();
}

}  // namespace ostrel
