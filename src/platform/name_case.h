#pragma once

// Which bytes of a name are the same letter in another case. Every build
// compares and matches names without regard to case; the host says which
// letters have a case. POSIX, DOS and OS/2 fold ASCII letters only; Windows
// folds every letter of the console code page as its file system does: the
// bytes 0x82 and 0x90 of code page 437 (e acute, E acute) are one letter.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

class NameCase {
 public:
  // One key per byte: bytes with the same key are the same letter.
  using Keys = std::array<std::uint16_t, 256>;

  // ASCII letters only; bytes above 127 stand for themselves.
  NameCase();
  explicit NameCase(const Keys& keys) : keys_(keys) {}

  // The ASCII case, shared by every host that keeps it.
  static const NameCase& ascii();

  std::uint16_t key(char c) const {
    return keys_[static_cast<unsigned char>(c)];
  }
  // True when `a` and `b` differ at most in case.
  bool equal(std::string_view a, std::string_view b) const;
  // `text` as keys: equal for names that differ at most in case, for
  // looking names up in a map.
  std::u16string fold(std::string_view text) const;

 private:
  Keys keys_;
};

}  // namespace ostrel
