// The preview's host: the real host for everything the run reads, and a
// record of every change it would make. A file the run makes is held in
// memory (so that a box list written and then read back reads as it would),
// a file it deletes is gone for the rest of the run, and neither ever
// reaches the disk. Each change that would outlast the run is told as a
// note ("would delete ..."); the run's own flags, copies, lists and
// temporaries, which a real run makes and removes again, are not.

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dates.h"
#include "platform/host_wrapper.h"

namespace ostrel {

namespace {

// A file the preview made: its bytes, which the stream that writes them
// keeps up to date as it is flushed and closed.
struct HeldFile {
  char* bytes = nullptr;
  std::size_t size = 0;
  bool directory = false;
  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { std::free(bytes); }
  std::string text() const {
    return bytes != nullptr ? std::string(bytes, size) : std::string();
  }
};

std::string lastName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool endsWith(const std::string& text, const char* suffix) {
  const std::string tail(suffix);
  if (text.size() < tail.size()) {
    return false;
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = text[text.size() - tail.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != tail[i]) {
      return false;
    }
  }
  return true;
}

bool hasWildcards(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

HostStatus notThere() { return stdioFailure(ENOENT); }

class PreviewHost final : public HostWrapper {
 public:
  explicit PreviewHost(Host& real) : HostWrapper(real) {}

  std::vector<HostNote> newNotes() override {
    std::vector<HostNote> notes = HostWrapper::newNotes();
    for (std::string& would : notes_) {
      notes.push_back({HostNote::Kind::kWould, std::move(would)});
    }
    notes_.clear();
    return notes;
  }

  // A preview takes no lock: it makes nothing another run could meet.
  LockAttempt lockRun(const std::string& path) override {
    static_cast<void>(path);
    return {LockResult::kHeld, HostStatus()};
  }
  void unlockRun() override {}

  // The user who may only read the outbound can preview what the run
  // that may write it would do.
  std::string whyNotWritable(const std::string& path) override {
    return pathKind(path) == PathKind::kDirectory
               ? std::string()
               : HostWrapper::whyNotWritable(path);
  }

  PathKind pathKind(const std::string& path) override {
    if (const HeldFile* held = heldAt(path)) {
      return held->directory ? PathKind::kDirectory : PathKind::kFile;
    }
    return deleted_.count(path) != 0 ? PathKind::kNone
                                     : HostWrapper::pathKind(path);
  }

  bool mightExist(const std::string& path) override {
    return heldAt(path) != nullptr || HostWrapper::mightExist(path);
  }

  int findFirst(const std::string& pattern, DirEntry& entry,
                int kind) override {
    findClose(entry);
    if (!hasWildcards(lastName(pattern))) {
      if (const HeldFile* held = heldAt(pattern)) {
        return describeHeld(pattern, *held, kind, entry) ? 0 : -1;
      }
      if (deleted_.count(pattern) != 0) {
        return -1;
      }
    }
    const std::string dir = directoryPart(pattern);
    const int found = HostWrapper::findFirst(pattern, entry, kind);
    if (found == 0 && entry.search) {
      // Each search its own directory: a look-up may run inside another.
      searched_[entry.search.get()] = dir;
    }
    return found == 0 ? skipDeleted(entry, dir) : found;
  }

  int findNext(DirEntry& entry) override {
    const auto at = searched_.find(entry.search.get());
    const std::string dir = at == searched_.end() ? std::string() : at->second;
    const int found = HostWrapper::findNext(entry);
    return found == 0 ? skipDeleted(entry, dir) : found;
  }

  void findClose(DirEntry& entry) override {
    searched_.erase(entry.search.get());
    HostWrapper::findClose(entry);
  }

  HostStatus makeDirectory(const std::string& path) override {
    if (pathKind(path) != PathKind::kNone) {
      return stdioFailure(EEXIST);
    }
    hold(path).directory = true;
    notes_.push_back("would make directory " + path);
    return HostStatus();
  }

  HostStatus removeDirectory(const std::string& path) override {
    if (HeldFile* held = heldAt(path)) {
      if (!held->directory) {
        return stdioFailure(ENOTDIR);
      }
      retire(path);
      return HostStatus();
    }
    if (pathKind(path) != PathKind::kDirectory) {
      return notThere();
    }
    if (!emptyNow(path)) {
      return stdioFailure(ENOTEMPTY);
    }
    deleted_.insert(path);
    notes_.push_back("would remove directory " + path);
    return HostStatus();
  }

  HostStatus createExclusive(const std::string& path) override {
    if (pathKind(path) != PathKind::kNone) {
      return HostStatus::nameTaken();
    }
    hold(path);
    // A link's busy and call flags go again with the link; the flag file
    // for the tosser stays.
    if (!endsWith(path, ".bsy") && !endsWith(path, ".csy")) {
      notes_.push_back("would create " + path);
    }
    return HostStatus();
  }

  HostStatus publishFile(const std::string& from,
                         const std::string& to) override {
    if (pathKind(to) != PathKind::kNone) {
      return stdioFailure(EEXIST);
    }
    HostStatus moved = moveHeld(from, to);
    if (moved.ok()) {
      notes_.push_back(
          (endsWith(to, ".pkt") ? "would write packet " : "would create ") +
          to);
    }
    return moved;
  }

  OpenedFile createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override {
    static_cast<void>(replaces);
    static_cast<void>(secret);
    if (pathKind(path) != PathKind::kNone) {
      return {nullptr, HostStatus::nameTaken()};
    }
    return writeHeld(path, mode);
  }

  OpenedFile openFile(const std::string& path, const char* mode) override {
    if (mode[0] == 'r') {
      if (const HeldFile* held = heldAt(path)) {
        return readHeld(*held, mode);
      }
      if (deleted_.count(path) != 0) {
        return {nullptr, notThere()};
      }
      return HostWrapper::openFile(path, mode);
    }
    if (heldAt(path) == nullptr) {
      notes_.push_back((mode[0] == 'a' ? "would append to " : "would write ") +
                       path);
    }
    return writeHeld(path, mode);
  }

  ReadText readSmallFile(const std::string& path, std::size_t limit) override {
    if (const HeldFile* held = heldAt(path)) {
      std::string text = held->text();
      return {text.size() <= limit ? std::optional<std::string>(text)
                                   : std::nullopt,
              HostStatus()};
    }
    if (deleted_.count(path) != 0) {
      return {std::nullopt, notThere()};
    }
    return HostWrapper::readSmallFile(path, limit);
  }

  ReadText readFileStart(const std::string& path, std::size_t limit) override {
    if (const HeldFile* held = heldAt(path)) {
      return {held->text().substr(0, limit), HostStatus()};
    }
    if (deleted_.count(path) != 0) {
      return {std::nullopt, notThere()};
    }
    return HostWrapper::readFileStart(path, limit);
  }

  HostStatus syncFile(std::FILE* file) override {
    if (streams_.count(file) != 0) {
      return std::fflush(file) == 0 ? HostStatus() : stdioFailure(errno);
    }
    return HostWrapper::syncFile(file);
  }

  HostStatus deleteFile(const std::string& path) override {
    if (heldAt(path) != nullptr) {
      retire(path);
      if (replaced_.erase(path) != 0) {
        deleted_.insert(path);
        notes_.push_back("would delete " + path);
      }
      return HostStatus();
    }
    if (pathKind(path) != PathKind::kFile) {
      return notThere();
    }
    deleted_.insert(path);
    notes_.push_back("would delete " + path);
    return HostStatus();
  }

  HostStatus moveFile(const std::string& from, const std::string& to) override {
    if (pathKind(to) != PathKind::kNone) {
      return stdioFailure(EEXIST);
    }
    if (heldAt(from) != nullptr) {
      return moveHeld(from, to);
    }
    if (pathKind(from) != PathKind::kFile) {
      return notThere();
    }
    deleted_.insert(from);
    hold(to);
    notes_.push_back("would move " + from + " to " + to);
    return HostStatus();
  }

  HostStatus renameFile(const std::string& from,
                        const std::string& to) override {
    const bool onDisk = replaced_.count(to) != 0 ||
                        (pathKind(to) == PathKind::kFile && !heldAt(to));
    const bool replacing = pathKind(to) == PathKind::kFile;
    if (heldAt(from) == nullptr) {
      if (pathKind(from) != PathKind::kFile) {
        return notThere();
      }
      deleted_.insert(from);
      notes_.push_back("would rename " + from + " to " + to);
      return HostStatus();
    }
    HostStatus moved = moveHeld(from, to);
    if (moved.ok()) {
      notes_.push_back((replacing ? "would rewrite " : "would create ") + to);
      if (onDisk) {
        replaced_.insert(to);  // a file on disk, held anew
      }
    }
    return moved;
  }

 private:
  HeldFile* heldAt(const std::string& path) {
    const auto found = held_.find(path);
    return found == held_.end() ? nullptr : found->second.get();
  }

  // A stream may still be open on a file that is replaced or deleted:
  // its bytes stay until the host goes.
  void retire(const std::string& path) {
    const auto found = held_.find(path);
    if (found != held_.end()) {
      retired_.push_back(std::move(found->second));
      held_.erase(found);
    }
  }

  HeldFile& hold(const std::string& path) {
    deleted_.erase(path);
    retire(path);
    std::unique_ptr<HeldFile>& held = held_[path];
    held = std::make_unique<HeldFile>();
    return *held;
  }

  HostStatus moveHeld(const std::string& from, const std::string& to) {
    const auto found = held_.find(from);
    if (found == held_.end()) {
      return notThere();
    }
    std::unique_ptr<HeldFile> file = std::move(found->second);
    held_.erase(found);
    deleted_.erase(to);
    retire(to);
    held_[to] = std::move(file);
    return HostStatus();
  }

  OpenedFile writeHeld(const std::string& path, const char* mode) {
    HeldFile& held = hold(path);
    std::FILE* file = open_memstream(&held.bytes, &held.size);
    if (file == nullptr) {
      return {nullptr, stdioFailure(errno)};
    }
    streams_.insert(file);
    static_cast<void>(mode);
    return {file, HostStatus()};
  }

  // A stream over a copy of the bytes, as a file opened for reading is.
  OpenedFile readHeld(const HeldFile& held, const char* mode) {
    auto copy = std::make_shared<std::string>(held.text());
    copies_.push_back(copy);
    std::FILE* file = copy->empty()
                          ? std::fopen("/dev/null", "r")
                          : fmemopen(copy->data(), copy->size(), mode);
    return {file, file != nullptr ? HostStatus() : stdioFailure(errno)};
  }

  bool describeHeld(const std::string& path, const HeldFile& held, int kind,
                    DirEntry& entry) {
    if (held.directory && kind != kSearchDirectories) {
      return false;
    }
    const LocalTime now = localNow();
    entry.name = lastName(path);
    entry.size = static_cast<std::uint32_t>(held.size);
    entry.date = packDosDate(now.year, now.month, now.day);
    entry.time = packDosTime(now.hour, now.minute, now.second);
    entry.kind = kind;
    entry.skipped.clear();
    return true;
  }

  int skipDeleted(DirEntry& entry, const std::string& dir) {
    while (deleted_.count(dir + entry.name) != 0) {
      if (HostWrapper::findNext(entry) != 0) {
        return -1;
      }
    }
    return 0;
  }

  bool emptyNow(const std::string& dir) {
    DirEntry entry;
    const std::string prefix = dir + "/";
    bool empty = true;
    for (int found =
             HostWrapper::findFirst(prefix + "*.*", entry, kSearchDirectories);
         found == 0; found = HostWrapper::findNext(entry)) {
      if (entry.name != "." && entry.name != ".." &&
          deleted_.count(prefix + entry.name) == 0) {
        empty = false;
        break;
      }
    }
    HostWrapper::findClose(entry);
    return empty;
  }

  std::map<std::string, std::unique_ptr<HeldFile>> held_;
  std::vector<std::unique_ptr<HeldFile>> retired_;
  std::set<std::string> deleted_;
  std::set<std::string> replaced_;  // files on disk the preview holds anew
  std::set<std::FILE*> streams_;
  std::vector<std::shared_ptr<std::string>> copies_;
  std::vector<std::string> notes_;
  // The directory part of each search's pattern, by its state.
  std::map<const SearchState*, std::string> searched_;
};

}  // namespace

std::unique_ptr<Host> makePreviewHost(Host& real) {
  return std::make_unique<PreviewHost>(real);
}

}  // namespace ostrel
