/*
 * Builds the ASCII key table and compares or folds names byte by byte through it.
 */
#include "platform/name_case.h"

#include <algorithm>

#include "base/ascii.h"

namespace ostrel {

NameCase::NameCase() : keys_() {
  for (std::size_t b = 0; b < keys_.size(); ++b) {
    // Through unsigned char, so byte 0x82 cannot become key 0xFF82 where char is signed.
    keys_[b] = static_cast<unsigned char>(foldCase(static_cast<char>(b)));
  }
}

const NameCase& NameCase::ascii() {
  static const NameCase asciiCase;
  return asciiCase;
}

bool NameCase::equal(std::string_view a, std::string_view b) const {
  // Sizes first: std::equal reads `b` as far as `a` goes.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [this](char x, char y) { return key(x) == key(y); });
}

std::u16string NameCase::fold(std::string_view text) const {
  std::u16string out(text.size(), u'\0');
  std::transform(text.begin(), text.end(), out.begin(),
                 [this](char c) { return static_cast<char16_t>(key(c)); });
  return out;
}

}  // namespace ostrel
