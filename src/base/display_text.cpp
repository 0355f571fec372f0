#include "base/display_text.h"

namespace ostrel {

std::string displayText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (isControlByte(c)) {
      c = '?';
    }
  }
  return shown;
}

bool holdsLineBreak(std::string_view name) {
  return name.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace ostrel
