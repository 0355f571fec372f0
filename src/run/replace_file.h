#pragma once

// Replacing a file by a rebuilt copy: the copy is written completely and
// closed, then renamed over the original in one step, so that a crash or a
// full disk leaves the old file or the new one, never neither.

#include <cstdio>
#include <string>

#include "log/log.h"
#include "platform/host.h"

namespace ostrel {

// Writes `text` to `out`; false when the write failed (full disk).
bool writeText(std::FILE* out, std::string_view text);

// Closes `copy` (written to `copyPath`) and renames it over `target`.
// `written` is false when a write to the copy already failed. On any failure
// the target stays as it was, the copy is removed and a level-1 line says
// "Error writing " with the target's path or "Can't rename " with the
// copy's path.
bool commitReplacement(Host& host, Log& log, std::FILE* copy, bool written,
                       const std::string& copyPath, const std::string& target);

}  // namespace ostrel
