#include "log/log.h"

#include <cstdio>
#include <utility>

#include "base/display_text.h"

namespace ostrel {

void Log::write(std::string_view text) {
  // Logging goes on whatever happens; a failed write is remembered.
  if (file_ != nullptr &&
      std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    writeFailed_ = true;
  }
  if (console_) {
    host_.writeConsole(text);
  }
}

void Log::writeShown(std::string_view piece) {
  // Mostly there is nothing to show otherwise: no copy then.
  if (needsTerminalMask(piece)) {
    write(terminalText(piece));
  } else {
    write(piece);
  }
}

void Log::line(int level, std::initializer_list<std::string_view> pieces) {
  // Said before the line that comes after the call that met them; a
  // change a preview recorded goes under the line that led to it.
  for (const HostNote& note : host_.newNotes()) {
    if (note.kind == HostNote::Kind::kRefused) {
      writeLine(1, {"Not entered, another user controls it: ", note.text});
    } else {
      writeLine(lastLevel_ < 3 ? lastLevel_ + 1 : 3, {note.text});
    }
  }
  writeLine(level, pieces);
  lastLevel_ = level;
}

void Log::writeLine(int level, std::initializer_list<std::string_view> pieces) {
  const LocalTime now = host_.localNow();
  char stamp[] = "\nhh:mm:ss ";
  const int fields[] = {now.hour, now.minute, now.second};
  for (int i = 0; i < 3; ++i) {
    const int value = fields[i] % 100;
    // Each field fills two digits, three places apart: minute 9 puts '0' at index 4 and '9' at 5.
    stamp[1 + 3 * i] = static_cast<char>('0' + value / 10);
    stamp[2 + 3 * i] = static_cast<char>('0' + value % 10);
  }
  write(std::string_view(stamp, sizeof stamp - 1));
  if (level == 1) {
    write(".");
  } else if (level == 2) {
    write("..");
  } else if (level == 3) {
    write("...");
  }
  for (const std::string_view piece : pieces) {
    writeShown(piece);
  }
}

void Log::append(std::string_view text) { write(text); }

void Log::failure(int level, std::initializer_list<std::string_view> pieces,
                  std::string_view reason, Counts counts) {
  line(level, pieces);
  if (!reason.empty()) {
    line(level + 1, reason);
  }
  if (counts == Counts::kYes) {
    ++failures_;
    if (records_.size() < kFailuresKept) {
      FailureRecord record;
      for (const std::string_view piece : pieces) {
        record.line += terminalText(piece);
      }
      record.reason = terminalText(reason);
      records_.push_back(std::move(record));
    }
  }
}

void Log::flush() {
  if (file_ != nullptr && std::fflush(file_) != 0) {
    writeFailed_ = true;
  }
}

bool Log::close() {
  if (file_ == nullptr) {
    return !writeFailed_;
  }
  // Closing flushes what is still buffered, so a full disk may show only here.
  if (std::fclose(file_) != 0) {
    writeFailed_ = true;
  }
  file_ = nullptr;
  return !writeFailed_;
}

}  // namespace ostrel
