#include "platform/wildcard.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

bool hasWildcards(std::string_view text) {
  for (const char c : text) {
    if (c == '*' || c == '?') {
      return true;
    }
  }
  return false;
}

namespace {

// A pattern's characters as the Windows search reads them.
enum class Token : char {
  kChar,     // itself, in any case
  kStar,     // any run of characters
  kDosStar,  // "*" before a dot: any run that does not take the last dot
  kDosQm,    // "?": one character other than a dot, or none before a dot
             // or the end of the name
  kDosDot,   // "." before a wildcard or at the end: a dot, or the end
};

}  // namespace

struct WildcardPattern::Piece {
  Token token;
  char c;
  std::uint16_t key;  // of `c`, for kChar
};

namespace {

using Piece = WildcardPattern::Piece;

std::vector<Piece> tokens(std::string_view pattern, const NameCase& nameCase) {
  std::vector<Piece> out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '?') {
      out.push_back({Token::kDosQm, c, 0});
    } else if (c == '*') {
      out.push_back({next == '.' ? Token::kDosStar : Token::kStar, c, 0});
    } else if (c == '.' && (next == '?' || next == '*' || next == '\0')) {
      out.push_back({Token::kDosDot, c, 0});
    } else {
      out.push_back({Token::kChar, c, nameCase.key(c)});
    }
  }
  return out;
}

// Matching by the rules of the Windows search (the DOS one gives the same
// on 8.3 names), with each (piece, position) pair decided once: linear in
// the pattern times the name, whatever the pattern.
class Matcher {
 public:
  Matcher(const std::vector<Piece>& pieces, const NameCase& nameCase,
          std::string_view name, std::vector<signed char>& seen)
      : pieces_(pieces),
        case_(nameCase),
        name_(name),
        lastDot_(name.rfind('.')),
        seen_(seen) {
    seen_.assign((pieces_.size() + 1) * (name.size() + 1), 0);
  }

  bool match(std::size_t p, std::size_t n) {
    signed char& memo = seen_[p * (name_.size() + 1) + n];
    if (memo == 0) {
      memo = decide(p, n) ? 1 : -1;
    }
    return memo > 0;
  }

 private:
  bool decide(std::size_t p, std::size_t n) {
    const std::size_t end = name_.size();
    if (p == pieces_.size()) {
      return n == end;
    }
    const Piece& piece = pieces_[p];
    switch (piece.token) {
      case Token::kChar:
        return n < end && case_.key(name_[n]) == piece.key &&
               match(p + 1, n + 1);
      case Token::kStar:
        return match(p + 1, n) || (n < end && match(p, n + 1));
      case Token::kDosStar:
        return match(p + 1, n) || (n < end && n != lastDot_ && match(p, n + 1));
      case Token::kDosQm:
        if (n < end && name_[n] != '.') {
          return match(p + 1, n + 1);
        }
        while (p < pieces_.size() && pieces_[p].token == Token::kDosQm) {
          ++p;  // before a dot or the end: the run of "?" takes nothing
        }
        return match(p, n);
      case Token::kDosDot:
        return n == end ? match(p + 1, n)
                        : name_[n] == '.' && match(p + 1, n + 1);
    }
    return false;
  }

  const std::vector<Piece>& pieces_;
  const NameCase& case_;
  std::string_view name_;
  std::size_t lastDot_;
  std::vector<signed char>& seen_;
};

}  // namespace

WildcardPattern::WildcardPattern(std::string_view pattern,
                                 const NameCase& nameCase)
    : case_(&nameCase),
      all_(pattern == "*.*" || pattern == "*"),
      pieces_(tokens(pattern, nameCase)) {
  // The runs of plain characters, each of which a matching name holds
  // somewhere: most names of a big directory fail on them at once.
  std::u16string run;
  for (const Piece& piece : pieces_) {
    if (piece.token == Token::kChar) {
      run += static_cast<char16_t>(piece.key);
    } else if (!run.empty()) {
      literals_.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) {
    literals_.push_back(std::move(run));
  }
}

WildcardPattern::~WildcardPattern() = default;

bool WildcardPattern::matches(std::string_view name) const {
  if (all_) {
    return true;
  }
  const NameCase& nameCase = *case_;
  for (const std::u16string& literal : literals_) {
    const auto found =
        std::search(name.begin(), name.end(), literal.begin(), literal.end(),
                    [&](char a, char16_t b) { return nameCase.key(a) == b; });
    if (found == name.end()) {
      return false;
    }
  }
  return Matcher(pieces_, nameCase, name, seen_).match(0, 0);
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
  return WildcardPattern(pattern).matches(name);
}

}  // namespace ostrel
