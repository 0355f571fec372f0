#include "platform/search_rules.h"

namespace ostrel {

bool isDosName(std::string_view name) {
  if (name == "." || name == "..") {
    return true;
  }
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) {
    return false;
  }
  if (dot == std::string_view::npos) {
    return true;
  }
  // The extension is all that follows the first dot: "a.b.c" leaves "b.c", short enough at 3
  // characters but refused for its second dot.
  const std::string_view ext = name.substr(dot + 1);
  return !ext.empty() && ext.size() <= 3 &&
         ext.find('.') == std::string_view::npos;
}

bool SearchRules::reachable(const std::string& path) const {
  if (style_ != SearchStyle::kDos) {
    return true;
  }
  // The name the program builds or searches must be an 8.3 name: the last
  // component, or for a search pattern the directory searched. The
  // directories above belong to the host and may be named anyhow on Linux.
  std::string_view rest = path;
  // Goes from the last component upwards and lets the first real name decide: "/out/ab*.tic" skips
  // the pattern and judges "out". A trailing separator gives an empty part, skipped likewise.
  while (!rest.empty()) {
    const std::size_t cut = rest.find_last_of("/\\");
    const std::string_view part =
        cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view()
                                         : rest.substr(0, cut);
    if (part.empty() || part.find_first_of("*?") != std::string_view::npos) {
      continue;  // a search pattern is no name
    }
    return (part.size() == 2 && part[1] == ':') || isDosName(part);
  }
  // Nothing but separators or patterns, as in "/" or "*.*": there is no name to refuse.
  return true;
}

void SearchRules::setCreationTimeMode(bool on) {
  // Kept apart from the host's mode: under OS/2 rules this is true while the host stays in
  // last-write mode, and fill() still leaves out sizes and dates by it.
  creationTime_ = on && style_ != SearchStyle::kDos;
  // OS/2's creation-time search reports last-write times.
  inner_.setCreationTimeMode(creationTime_ && style_ == SearchStyle::kWin32);
}

int SearchRules::fill(DirEntry& entry, int found) {
  // `found` is the host's result for the entry already fetched; 0 means there is one. A skipped
  // name makes the loop fetch the next, so the caller sees no gap.
  for (; found == 0; found = inner_.findNext(inner_entry_)) {
    if (style_ == SearchStyle::kDos && !isDosName(inner_entry_.name)) {
      continue;
    }
    entry.name = inner_entry_.name;
    entry.kind = kind_;
    if (!creationTime_ || kind_ == kSearchFiles) {
      entry.size = inner_entry_.size;
      entry.date = inner_entry_.date;
      entry.time = inner_entry_.time;
    }
    return 0;
  }
  return -1;
}

int SearchRules::findFirst(const std::string& pattern, DirEntry& entry,
                           int kind) {
  findClose(entry);
  // Cleared before the check, so a refused pattern does not leave an earlier search's value
  // behind.
  entry.skipped.clear();
  if (!reachable(pattern)) {
    return -1;
  }
  kind_ = kind;
  // The creation-time search has no attribute filter.
  const int innerKind = creationTime_ ? kSearchDirectories : kind;
  const int found = inner_.findFirst(pattern, inner_entry_, innerKind);
  entry.skipped = inner_entry_.skipped;
  return fill(entry, found);
}

int SearchRules::findNext(DirEntry& entry) {
  return fill(entry, inner_.findNext(inner_entry_));
}

void SearchRules::findClose(DirEntry& entry) {
  // The host's search hangs on the inner entry, not on the caller's.
  inner_.findClose(inner_entry_);
  entry.search.reset();
}

PathKind SearchRules::pathKind(const std::string& path) {
  // A refused name looks absent even when the host has such a file.
  return reachable(path) ? inner_.pathKind(path) : PathKind::kNone;
}

// A name the build cannot hold names no file: as if it were not there.
static HostStatus unreachable() { return stdioFailure(ENOENT); }

HostStatus SearchRules::makeDirectory(const std::string& path) {
  return reachable(path) ? inner_.makeDirectory(path) : unreachable();
}

HostStatus SearchRules::createExclusive(const std::string& path) {
  return reachable(path) ? inner_.createExclusive(path) : unreachable();
}

HostStatus SearchRules::publishFile(const std::string& from,
                                    const std::string& to) {
  return reachable(to) ? inner_.publishFile(from, to) : unreachable();
}

OpenedFile SearchRules::openFile(const std::string& path, const char* mode) {
  return reachable(path) ? inner_.openFile(path, mode)
                         : OpenedFile{nullptr, unreachable()};
}

OpenedFile SearchRules::createFile(const std::string& path, const char* mode,
                                   const std::string& replaces, bool secret) {
  return reachable(path) ? inner_.createFile(path, mode, replaces, secret)
                         : OpenedFile{nullptr, unreachable()};
}

ReadText SearchRules::readSmallFile(const std::string& path,
                                    std::size_t limit) {
  return reachable(path) ? inner_.readSmallFile(path, limit)
                         : ReadText{std::nullopt, unreachable()};
}

ReadText SearchRules::readFileStart(const std::string& path,
                                    std::size_t limit) {
  return reachable(path) ? inner_.readFileStart(path, limit)
                         : ReadText{std::nullopt, unreachable()};
}

HostStatus SearchRules::moveFile(const std::string& from,
                                 const std::string& to) {
  return reachable(to) ? inner_.moveFile(from, to) : unreachable();
}

HostStatus SearchRules::renameFile(const std::string& from,
                                   const std::string& to) {
  return reachable(to) ? inner_.renameFile(from, to) : unreachable();
}

}  // namespace ostrel
