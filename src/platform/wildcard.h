#pragma once

// DOS/Windows wildcard matching of names, without regard to case.

#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace ostrel {

// True when `name` matches `pattern` as the DOS and Windows searches have it,
// on every build: "*" stands for any run of characters, "?" for any one
// character but a dot, or for none before a dot or at the end ("a?.tmp"
// finds "a.tmp"), a dot before a wildcard or at the end also for the end of
// a name without one ("*." finds the names without an extension, "a.*"
// finds "a"), "*" before a dot never takes the last dot, and "*.*" matches
// every name.
bool wildcardMatch(std::string_view pattern, std::string_view name);

// The same, with the pattern read once for the many names of a search.
class WildcardPattern {
 public:
  explicit WildcardPattern(std::string_view pattern);
  ~WildcardPattern();
  bool matches(std::string_view name) const;

  struct Piece;

 private:
  bool all_;
  std::vector<Piece> pieces_;
  std::vector<std::string> literals_;      // folded
  mutable std::vector<signed char> seen_;  // kept for the next name
};

bool hasWildcards(std::string_view text);

}  // namespace ostrel
