#pragma once

// Text that comes from outside (file and directory names, TIC values) as the
// program shows it: in the log and its console copy, in the reports and in
// netmail. A control byte there could start a forged log line or message
// kludge, move the console's cursor, or end a packed message (NUL), so each
// one is shown as "?". Bytes from 0x80 up stay as they are in what becomes
// netmail: names are bytes on POSIX and OEM code pages on DOS and Windows,
// where 0x80 to 0x9F are letters. Only what is read on terminals (the log
// and its console copy) also loses the C1 controls that start escape
// sequences there.

#include <string>
#include <string_view>

namespace ostrel {

// A byte below 0x20 other than TAB, or 0x7F (DEL).
inline bool isControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

// `text` with every control byte replaced by "?"; as long as `text`.
std::string displayText(std::string_view text);

// True when `text` holds what terminalText would change.
bool needsTerminalMask(std::string_view text);

// `text` as a terminal may show it: control bytes as in displayText, and a
// UTF-8 C1 control (C2 80 to C2 9F) or a 0x9B outside a UTF-8 sequence
// (an 8-bit CSI) as one "?" each. Other bytes, valid UTF-8 or not, stay.
std::string terminalText(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `i` of
// `text` (2 to 4 bytes: no overlong form, no surrogate, nothing past
// U+10FFFF), or 0 when none starts there (an ASCII byte included).
std::size_t utf8SequenceAt(std::string_view text, std::size_t i);

// True when `name` holds a CR or LF: written into a list (a flow file), it
// would be read back as two entries.
bool holdsLineBreak(std::string_view name);

}  // namespace ostrel
