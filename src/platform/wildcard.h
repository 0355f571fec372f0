#pragma once

// DOS/Windows wildcard matching of names, without regard to case.

#include <string>
#include <string_view>
#include <vector>

#include "platform/name_case.h"

namespace ostrel {

// True when `name` matches `pattern` as the DOS and Windows searches have it,
// on every build: "*" stands for any run of characters, "?" for any one
// character but a dot, or for none before a dot or at the end ("a?.tmp"
// finds "a.tmp"), a dot before a wildcard or at the end also for the end of
// a name without one ("*." finds the names without an extension, "a.*"
// finds "a"), "*" before a dot never takes the last dot, and "*.*" matches
// every name.
bool wildcardMatch(std::string_view pattern, std::string_view name);

// The same, with the pattern read once for the many names of a search, and
// letters told apart by `nameCase` (kept by the caller for as long as the
// pattern lives).
class WildcardPattern {
 public:
  explicit WildcardPattern(std::string_view pattern,
                           const NameCase& nameCase = NameCase::ascii());
  ~WildcardPattern();
  bool matches(std::string_view name) const;

  struct Piece;

 private:
  const NameCase* case_;
  bool all_;
  std::vector<Piece> pieces_;
  std::vector<std::u16string> literals_;   // folded
  mutable std::vector<signed char> seen_;  // kept for the next name
};

bool hasWildcards(std::string_view text);

}  // namespace ostrel
