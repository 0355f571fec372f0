#pragma once

// DOS/Windows wildcard matching of names, without regard to case.

#include <string>
#include <string_view>

namespace ostrel {

// True when `name` matches `pattern`: "*" stands for any run of characters,
// "?" for any one character, and "*.*" for every name (one without a dot
// too), as on the systems whose outbounds these are.
bool wildcardMatch(std::string_view pattern, std::string_view name);

bool hasWildcards(std::string_view text);

// ASCII lower case, the case-folding of every name look-up (inline: it
// runs for every character a sorted listing compares).
inline char foldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
std::string foldText(std::string_view text);

}  // namespace ostrel
