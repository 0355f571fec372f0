#pragma once

// The one reader of whole files: every file the run reads in one piece
// (control file, lists, TICs, small flow files, the killed record) goes
// through it.

#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// Closes a stdio file when its owner goes, also when a failed allocation
// unwinds the stack.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// The rest of `file`, at most `limit` bytes of it (it stops there); nothing
// on a read error. The file stays open.
std::optional<std::string> readStream(
    std::FILE* file,
    std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace ostrel
