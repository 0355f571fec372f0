#include "run/attic.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <tuple>
#include <unordered_map>

#include "base/ascii.h"
#include "base/calendar.h"
#include "base/reason.h"
#include "fido/outbound.h"
#include "io/replace_file.h"
#include "platform/dates.h"

namespace ostrel {

namespace {

// What a restore puts before a record it put back.
constexpr std::string_view kMark = "restored ";
constexpr std::string_view kJournalHeader = "# ostrel attic journal 1\n";

// A field of a record: every byte that could end or split it, and "%"
// itself, as %XX; an empty field as "-".
std::string encodeField(std::string_view text) {
  if (text.empty()) {
    return "-";
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '%' || (c == '-' && text.size() == 1)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

std::optional<std::string> decodeField(std::string_view text) {
  if (text == "-") {
    return std::string();
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 12) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  bool negative = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 0 && text[i] == '-' && text.size() > 1) {
      negative = true;
    } else if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    } else {
      value = value * 10 + (text[i] - '0');
    }
  }
  return negative ? -value : value;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) {
      break;
    }
    line.remove_prefix(space + 1);
  }
  return fields;
}

// A record's text fields in their order, decoded; nothing when one is
// not well formed.
std::optional<JournalRecord> recordOf(std::string_view line) {
  const std::vector<std::string_view> f = splitFields(line);
  if (f.size() != 7 || (f[0] != "kill" && f[0] != "cut")) {
    return std::nullopt;
  }
  JournalRecord r;
  r.cut = f[0] == "cut";
  std::optional<std::string> texts[4];
  for (int i = 0; i < 4; ++i) {
    texts[i] = decodeField(f[1 + i]);
    if (!texts[i]) {
      return std::nullopt;
    }
  }
  const std::optional<std::int64_t> size = decimal(f[5]);
  const std::optional<std::int64_t> age = decimal(f[6]);
  if (!size || !age || *size < 0 || *size > UINT32_MAX || *age < INT32_MIN ||
      *age > INT32_MAX) {
    return std::nullopt;
  }
  r.item = {*texts[0], *texts[1], *texts[2], static_cast<std::uint32_t>(*size),
            static_cast<std::int32_t>(*age)};
  r.atticName = *texts[3];
  // A kill names its file and a plain name in the attic; a cut neither.
  const bool plain = r.atticName.find_first_of("/\\:") == std::string::npos &&
                     r.atticName != "." && r.atticName != "..";
  if (r.cut ? !r.item.path.empty() || !r.atticName.empty()
            : r.item.path.empty() || r.atticName.empty() || !plain) {
    return std::nullopt;
  }
  return r;
}

// Calls `each` with every line of `text`, its line end taken off.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    each(line);
  }
}

std::string hexNumber(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

std::string lastName(const std::string& path, char separator) {
  const std::size_t cut = path.find_last_of(std::string("/") + separator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string journalLine(const JournalRecord& record) {
  const KilledItem& item = record.item;
  return std::string(record.cut ? "cut" : "kill") + " " +
         encodeField(item.flowFile) + " " + encodeField(item.line) + " " +
         encodeField(item.path) + " " + encodeField(record.atticName) + " " +
         std::to_string(item.size) + " " + std::to_string(item.age) + "\n";
}

std::vector<JournalRecord> readJournal(std::string_view text,
                                       std::size_t* bad) {
  std::vector<JournalRecord> records;
  forEachLine(text, [&](std::string_view line) {
    if (line.empty() || line[0] == '#' ||
        line.substr(0, kMark.size()) == kMark) {
      return;
    }
    if (std::optional<JournalRecord> record = recordOf(line)) {
      records.push_back(std::move(*record));
    } else if (bad != nullptr) {
      ++*bad;
    }
  });
  return records;
}

std::string restoredLine(const JournalRecord& record) {
  return std::string(kMark) + journalLine(record);
}

std::vector<JournalRecord> pendingRecords(std::string_view text,
                                          std::size_t* bad) {
  std::vector<JournalRecord> records;
  std::vector<bool> done;
  // The records not yet marked, by their text: a mark takes the earliest.
  std::unordered_map<std::string, std::deque<std::size_t>> open;
  forEachLine(text, [&](std::string_view line) {
    const bool mark = line.substr(0, kMark.size()) == kMark;
    if (mark) {
      line.remove_prefix(kMark.size());
    }
    if (line.empty() || line[0] == '#') {
      return;
    }
    std::optional<JournalRecord> record = recordOf(line);
    if (!record) {
      if (bad != nullptr) {
        ++*bad;
      }
      return;
    }
    std::deque<std::size_t>& same = open[journalLine(*record)];
    if (!mark) {
      same.push_back(records.size());
      records.push_back(std::move(*record));
      done.push_back(false);
    } else if (!same.empty()) {
      done[same.front()] = true;
      same.pop_front();
    }
  });
  std::vector<JournalRecord> pending;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!done[i]) {
      pending.push_back(std::move(records[i]));
    }
  }
  return pending;
}

std::string requestLine(const RequestNote& note) {
  return std::string(note.unlink ? "unlink" : "pause") + " " +
         encodeField(note.category) + " " + encodeField(note.robot) + " " +
         encodeField(note.command) + "\n";
}

std::vector<RequestNote> readRequests(std::string_view text) {
  std::vector<RequestNote> notes;
  forEachLine(text, [&](std::string_view line) {
    const std::vector<std::string_view> f = splitFields(line);
    if (f.size() != 4 || (f[0] != "pause" && f[0] != "unlink")) {
      return;
    }
    std::optional<std::string> texts[3];
    for (int i = 0; i < 3; ++i) {
      if (!(texts[i] = decodeField(f[1 + i]))) {
        return;
      }
    }
    notes.push_back({f[0] == "unlink", *texts[0], *texts[1], *texts[2]});
  });
  return notes;
}

std::string atticDayName(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", year % 10000, month % 100,
                day % 100);
  return text;
}

std::optional<std::int32_t> atticDayNumber(std::string_view name) {
  if (name.size() != 8) {
    return std::nullopt;
  }
  int parts[3] = {0, 0, 0};
  const std::size_t widths[3] = {4, 2, 2};
  std::size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = 0; i < widths[p]; ++i, ++at) {
      if (name[at] < '0' || name[at] > '9') {
        return std::nullopt;
      }
      parts[p] = parts[p] * 10 + (name[at] - '0');
    }
  }
  if (parts[0] < 1980 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 ||
      parts[2] > 31) {
    return std::nullopt;
  }
  return dayNumber(parts[2], parts[1], parts[0]);
}

std::string atticLinkPath(const BuildProfile& profile,
                          const FtnAddress& address) {
  const std::string node =
      hexNumber(address.net, 4) + hexNumber(address.node, 4);
  std::string path = hexNumber(address.zone, 3) + profile.separator + node;
  if (address.point != 0) {
    path += ".pnt" + std::string(1, profile.separator) +
            hexNumber(address.point, 8);
  }
  return path;
}

bool isAtticOwnName(std::string_view name) {
  return equalsNoCase(name, kJournalName) || equalsNoCase(name, kRequestsName);
}

std::optional<std::uint32_t> atticHexName(std::string_view name,
                                          std::size_t digits) {
  if (name.size() != digits) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : name) {
    const int digit = hexValue(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

bool Attic::enabled() const {
  return settings_.attic.has_value() && !settings_.yes(Keyword::kNoKillMode) &&
         !day_.empty();
}

void Attic::startRun(const LocalTime& now) {
  day_ = atticDayName(now.year, now.month, now.day);
}

std::string Attic::root() const {
  return ensureTrailingSeparator(settings_.attic->path, profile_.separator);
}

std::string Attic::dayDirectory() const {
  return root() + day_ + profile_.separator;
}

std::string Attic::linkDirectoryOf(const FtnAddress& address) const {
  return dayDirectory() + atticLinkPath(profile_, address) + profile_.separator;
}

void Attic::beginLink(const LinkEntry& link) {
  closeJournal();
  linkDir_ = enabled() ? linkDirectoryOf(link.address) : std::string();
  linkDirMade_ = false;
  journalFailed_ = false;
}

void Attic::endLink() {
  closeJournal();
  linkDir_.clear();
}

bool Attic::ensureDirectory(const std::string& dir) {
  return host_.pathKind(dir.substr(0, dir.size() - 1)) ==
             PathKind::kDirectory ||
         makePath(host_, profile_, dir) == 0;
}

bool Attic::openJournal() {
  if (journal_ != nullptr) {
    return true;
  }
  if (journalFailed_ || linkDir_.empty() || !ensureDirectory(linkDir_)) {
    journalFailed_ = true;
    return false;
  }
  const std::string path = linkDir_ + std::string(kJournalName);
  const bool fresh = host_.pathKind(path) == PathKind::kNone;
  const OpenedFile opened = host_.openFile(path, "ab");
  journal_ = opened.file;
  if (journal_ == nullptr) {
    log_.failure(2, {"Can't open ", path}, opened.status);
    journalFailed_ = true;
    return false;
  }
  if (fresh) {
    std::ignore = writeText(journal_, kJournalHeader);
  }
  return true;
}

void Attic::closeJournal() {
  if (journal_ != nullptr) {
    std::ignore = host_.syncFile(journal_);
    std::fclose(journal_);
    journal_ = nullptr;
  }
}

// The record on its way to the disk; with `sync`, on it. Why not, else.
HostStatus Attic::writeRecord(const JournalRecord& record, bool sync) {
  if (!openJournal()) {
    return HostStatus::failed(0, "the journal cannot be opened", Missing::kNo);
  }
  if (!writeText(journal_, journalLine(record))) {
    return stdioFailure(errno);
  }
  if (!sync) {
    return std::fflush(journal_) == 0 ? HostStatus() : stdioFailure(errno);
  }
  return host_.syncFile(journal_);
}

std::string Attic::freeName(const std::string& dir, const std::string& name) {
  // A killed file named like the link's own files takes another name:
  // the journal or the requests must never be written into it.
  if (!isAtticOwnName(name) && host_.pathKind(dir + name) == PathKind::kNone) {
    return name;
  }
  const bool shortNames = profile_.searchStyle == SearchStyle::kDos;
  const std::size_t dot = name.rfind('.');
  const std::string stem = shortNames ? name.substr(0, dot) : name;
  for (int i = 1; i < 1000; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, shortNames ? ".%03d" : ".%d", i);
    const std::string candidate = stem + suffix;
    if (host_.pathKind(dir + candidate) == PathKind::kNone) {
      return candidate;
    }
  }
  return {};
}

HostStatus Attic::kill(const KilledItem& item, int level) {
  if (!enabled() || linkDir_.empty()) {
    return host_.deleteFile(item.path);
  }
  return takeOrDelete(item, level);
}

HostStatus Attic::takeOrDelete(const KilledItem& item, int level) {
  JournalRecord record{false, item, {}};
  HostStatus moved =
      HostStatus::failed(0, "the attic cannot take it", Missing::kNo);
  // Made once a link, not asked again for each of its kills.
  linkDirMade_ = linkDirMade_ || ensureDirectory(linkDir_);
  if (linkDirMade_) {
    record.atticName =
        freeName(linkDir_, lastName(item.path, profile_.separator));
    if (!record.atticName.empty()) {
      HostStatus recorded = writeRecord(record, true);
      moved = recorded.ok()
                  ? host_.moveFile(item.path, linkDir_ + record.atticName)
                  : std::move(recorded);
    }
  }
  if (moved.ok() ||
      (moved.missing() && host_.pathKind(item.path) == PathKind::kNone)) {
    return moved;  // in the attic, or sent meanwhile
  }
  // Never silently kept, never silently lost: deleted as without an
  // attic, and said.
  log_.failure(level + 1, {"Can't move to the attic, deleting: ", item.path},
               moved);
  return host_.deleteFile(item.path);
}

void Attic::recordCut(const KilledItem& item) {
  if (enabled() && !linkDir_.empty()) {
    std::ignore = writeRecord({true, item, {}}, false);
  }
}

bool Attic::keep(const std::string& path, const std::string& name) {
  if (!enabled()) {
    return false;
  }
  const std::string dir = linkDir_.empty() ? dayDirectory() : linkDir_;
  if (!ensureDirectory(dir)) {
    return false;
  }
  const std::string free = freeName(dir, name);
  return !free.empty() && host_.moveFile(path, dir + free).ok();
}

void Attic::keepCopy(const std::string& path, const std::string& name) {
  if (!enabled() || host_.pathKind(path) != PathKind::kFile) {
    return;
  }
  const std::string dir = dayDirectory();
  if (!ensureDirectory(dir)) {
    return;
  }
  const OpenedFile in = host_.openFile(path, "rb");
  if (in.file == nullptr) {
    log_.failure(0, {"Can't open ", path}, in.status);
    return;
  }
  const std::string free = freeName(dir, name);
  const OpenedFile out =
      free.empty() ? OpenedFile{} : host_.createFile(dir + free, "wb");
  if (out.file == nullptr) {
    // The report stays where it is; that the attic has no copy is said.
    log_.failure(0, {"Can't create ", dir + (free.empty() ? name : free)},
                 free.empty() ? HostStatus::failed(0, "every name is taken",
                                                   Missing::kNo)
                              : out.status);
  }
  bool ok = out.file != nullptr;
  char buffer[1 << 14];
  while (ok) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.file);
    if (n == 0) {
      ok = std::ferror(in.file) == 0;
      break;
    }
    ok = std::fwrite(buffer, 1, n, out.file) == n;
  }
  std::string why = ok ? std::string() : systemReason();
  std::fclose(in.file);
  if (out.file != nullptr) {
    const HostStatus synced = host_.syncFile(out.file);
    if (ok && !synced.ok()) {
      why = synced.reason();
    }
    ok = std::fclose(out.file) == 0 && synced.ok() && ok;
    if (!ok) {
      log_.failure(0, {"Error writing ", dir + free},
                   why.empty() ? systemReason() : why);
      std::ignore = host_.deleteFile(dir + free);
    }
  }
}

void Attic::expire(std::int32_t today) {
  if (!settings_.attic || settings_.yes(Keyword::kNoKillMode)) {
    return;
  }
  std::vector<std::string> old;
  DirEntry entry;
  for (int found = host_.findFirst(root() + "*.*", entry, kSearchDirectories);
       found == 0; found = host_.findNext(entry)) {
    const std::optional<std::int32_t> day = atticDayNumber(entry.name);
    if (day && today - *day > settings_.attic->days &&
        !host_.isSymbolicLink(root() + entry.name)) {
      old.push_back(entry.name);
    }
  }
  host_.findClose(entry);
  for (const std::string& name : old) {
    log_.line(0, {"Removing expired attic day ", root() + name});
    removeTree(root() + name, 0);
  }
}

void Attic::noteRequest(const LinkEntry& link, const RequestNote& note) {
  if (!enabled()) {
    return;
  }
  const std::string dir = linkDirectoryOf(link.address);
  const std::string path = dir + std::string(kRequestsName);
  // Said, never fatal: the request itself went.
  if (!ensureDirectory(dir)) {
    log_.failure(1, {"Can't create ", dir}, std::string_view());
    return;
  }
  const OpenedFile opened = host_.openFile(path, "ab");
  if (opened.file == nullptr) {
    log_.failure(1, {"Can't open ", path}, opened.status);
    return;
  }
  bool ok = writeText(opened.file, requestLine(note));
  ok = host_.syncFile(opened.file).ok() && ok;
  ok = std::fclose(opened.file) == 0 && ok;
  if (!ok) {
    log_.failure(1, {"Error writing ", path}, systemReason());
  }
}

// A day's directory and what it holds: the levels of links and their
// files, no deeper than the attic makes them, and never through a link.
void Attic::removeTree(const std::string& dir, int depth) {
  const std::string prefix = dir + profile_.separator;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  DirEntry entry;
  for (int found = host_.findFirst(prefix + "*.*", entry, kSearchDirectories);
       found == 0; found = host_.findNext(entry)) {
    if (entry.name == "." || entry.name == "..") {
      continue;
    }
    const std::string path = prefix + entry.name;
    const bool isDir = host_.pathKind(path) == PathKind::kDirectory &&
                       !host_.isSymbolicLink(path);
    (isDir ? dirs : files).push_back(path);
  }
  host_.findClose(entry);
  for (const std::string& path : files) {
    if (const HostStatus deleted = host_.deleteFile(path); !deleted.ok()) {
      log_.failure(1, {"Can't delete ", path}, deleted,
                   Log::Counts::kUnlessMissing);
    }
  }
  if (depth < 4) {
    for (const std::string& path : dirs) {
      removeTree(path, depth + 1);
    }
  }
  if (const HostStatus removed = host_.removeDirectory(dir); !removed.ok()) {
    log_.failure(1, {"Can't remove ", dir}, removed,
                 Log::Counts::kUnlessMissing);
  }
}

}  // namespace ostrel
