#include "run/restore.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/reason.h"
#include "fido/outbound.h"
#include "io/replace_file.h"
#include "run/attic.h"
#include "run/flow_entry.h"
#include "run/link_scan.h"
#include "run/run_paths.h"

namespace ostrel {

namespace {

// Bounds on what is read of the attic and of a flow file.
constexpr std::size_t kJournalLimit = 64u << 20;
constexpr std::size_t kRequestsLimit = 1u << 20;
constexpr std::size_t kFlowLimit = 64u << 20;

// "2027-01-05" for the day name "20270105".
std::string shownDay(const std::string& day) {
  return day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2);
}

std::string lastNameOf(const std::string& path, char separator) {
  const std::size_t cut = path.rfind(separator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The directories in `dir` (given with its separator), by name; none that
// is a link.
std::vector<std::string> subdirectories(Host& host, const std::string& dir) {
  std::vector<std::string> names;
  DirEntry entry;
  for (int found = host.findFirst(dir + "*.*", entry, kSearchDirectories);
       found == 0; found = host.findNext(entry)) {
    const std::string path = dir + entry.name;
    if (entry.name != "." && entry.name != ".." &&
        host.pathKind(path) == PathKind::kDirectory &&
        !host.isSymbolicLink(path)) {
      names.push_back(entry.name);
    }
  }
  host.findClose(entry);
  std::sort(names.begin(), names.end());
  return names;
}

// The attic's day directories, newest first.
std::vector<std::string> atticDays(Host& host, const std::string& root) {
  std::vector<std::string> days;
  for (std::string& name : subdirectories(host, root)) {
    if (atticDayNumber(name)) {
      days.push_back(std::move(name));
    }
  }
  std::sort(days.rbegin(), days.rend());
  return days;
}

// The links a day holds, from the names of their directories.
std::vector<FtnAddress> linksOfDay(RunState& run, const std::string& dayDir) {
  const char separator = run.profile.separator;
  std::vector<FtnAddress> links;
  for (const std::string& zoneName : subdirectories(run.host, dayDir)) {
    const std::optional<std::uint32_t> zone = atticHexName(zoneName, 3);
    const std::string zoneDir = dayDir + zoneName + separator;
    for (const std::string& name : zone ? subdirectories(run.host, zoneDir)
                                        : std::vector<std::string>()) {
      const std::optional<std::uint32_t> node =
          atticHexName(std::string_view(name).substr(0, 8), 8);
      if (!node) {
        continue;
      }
      const FtnAddress at{*zone, *node >> 16, *node & 0xFFFFu, 0};
      if (name.size() == 8) {
        links.push_back(at);
      } else if (equalsNoCase(std::string_view(name).substr(8), ".pnt")) {
        for (const std::string& pointName :
             subdirectories(run.host, zoneDir + name + separator)) {
          const std::optional<std::uint32_t> point = atticHexName(pointName, 8);
          if (point && *point != 0) {
            links.push_back({at.zone, at.net, at.node, *point});
          }
        }
      }
    }
  }
  std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) {
    return compareAddresses(a, b) < 0;
  });
  return links;
}

// The configured link of `address`, or one that only knows its address.
LinkEntry linkFor(const Settings& settings, const FtnAddress& address) {
  for (const LinkEntry& link : settings.links) {
    if (link.address == address) {
      return link;
    }
  }
  LinkEntry link;
  link.address = address;
  link.addressText = formatAddress(address);
  return link;
}

// What takes a pause back: RESUME in the pause command's place ("%PAUSE"
// becomes "%RESUME"), and "%RESUME" where the command is another word.
std::string resumeCommand(const std::string& pause) {
  constexpr std::string_view kPause = "PAUSE";
  if (pause.size() >= kPause.size() &&
      equalsNoCase(std::string_view(pause).substr(pause.size() - kPause.size()),
                   kPause)) {
    return pause.substr(0, pause.size() - kPause.size()) + "RESUME";
  }
  return "%RESUME";
}

// What a day's run asked of the area managers for the link, and what the
// sysop writes to take it back.
void tellRequests(RunState& run, const LinkEntry& link, const std::string& dir,
                  const std::string& day) {
  const ReadText read =
      run.host.readSmallFile(dir + std::string(kRequestsName), kRequestsLimit);
  const std::vector<RequestNote> notes =
      read.text ? readRequests(*read.text) : std::vector<RequestNote>();
  const std::string& address = link.addressText;
  if (notes.empty()) {
    run.log.line(1, {"No pause or unlink request was sent for ", address,
                     " on ", shownDay(day)});
    return;
  }
  for (const RequestNote& note : notes) {
    run.log.line(1, {"On ", shownDay(day), " ", note.robot, " was asked to ",
                     note.unlink ? "unlink " : "pause ", address, " for ",
                     note.category, " (", note.command, ")"});
    const std::string by = " a netmail to " + note.robot + " from " + address +
                           " with its password, saying ";
    if (note.unlink) {
      run.log.line(2, {"No request takes it back: the areas must be linked "
                       "again,",
                       by, "\"+AREA\" for each area"});
    } else {
      run.log.line(
          2, {"To take it back:", by, "\"", resumeCommand(note.command), "\""});
    }
  }
}

// One record of the journal on its way back.
struct Planned {
  JournalRecord record;
  std::size_t slot = 0;  // of its flow file, for a record with a line
  bool moved = false;    // its file is back (or would be)
  bool done = false;     // everything of it is back
};

// The restore of one link's directory in the attic.
class LinkRestore {
 public:
  LinkRestore(RunState& run, const LinkEntry& link, std::string dir)
      : run_(run),
        host_(run.host),
        log_(run.log),
        link_(link),
        dir_(std::move(dir)),
        separator_(run.profile.separator),
        dry_(run.settings.yes(Keyword::kNoKillMode)),
        paths_(linkPathsOf(run, link)) {
    if (run.settings.boxesSet) {
      boxes_ = boxDirectories(host_, run.profile,
                              run.settings.text(Keyword::kBoxes), link.address);
    }
  }

  void restore(std::vector<JournalRecord> records);

 private:
  void refuse(std::initializer_list<std::string_view> pieces) {
    log_.failure(2, pieces, std::string_view());
  }
  bool admit(Planned& p);
  std::optional<std::size_t> flowSlot(const std::string& flowFile) const;
  bool isFlowLine(const std::string& line) const;
  bool ownFile(const std::string& path) const;
  bool claim();
  void moveBack(Planned& p);
  void moveToAttic(Planned& p);
  void putLinesBack(std::vector<Planned>& plan);
  bool rewriteFlowFile(const std::string& flow,
                       const std::vector<Planned*>& group);
  bool flowText(const std::string& flow, std::string& text);
  void markDone(const std::vector<Planned>& plan);

  RunState& run_;
  Host& host_;
  Log& log_;
  const LinkEntry& link_;
  const std::string dir_;  // the link's directory in the attic
  const char separator_;
  const bool dry_;
  const LinkPaths paths_;
  std::array<std::string, 9> boxes_;
};

void LinkRestore::restore(std::vector<JournalRecord> records) {
  std::vector<Planned> plan;
  for (JournalRecord& record : records) {
    Planned p{std::move(record)};
    if (admit(p)) {
      plan.push_back(std::move(p));
    }
  }
  if (plan.empty() || !claim()) {
    return;
  }
  for (Planned& p : plan) {
    if (!p.record.cut) {
      moveBack(p);
    }
    // A netmail or box file has no line to put back: back is done.
    p.done = p.moved && p.record.item.flowFile.empty();
  }
  putLinesBack(plan);
  markDone(plan);
  if (!dry_) {
    unclaimLink(run_, link_, paths_);
  }
}

// Only what a kill of this link could have taken, and where from.
bool LinkRestore::admit(Planned& p) {
  const JournalRecord& r = p.record;
  const KilledItem& item = r.item;
  if (item.flowFile.empty()) {
    if (r.cut || !item.line.empty() || !ownFile(item.path)) {
      refuse({"Refused, not a place a kill takes from: ",
              r.cut ? item.line : item.path});
      return false;
    }
    return true;
  }
  const std::optional<std::size_t> slot = flowSlot(item.flowFile);
  if (!slot) {
    refuse({"Refused, not one of the link's flow files: ", item.flowFile});
    return false;
  }
  if (!isFlowLine(item.line)) {
    refuse({"Refused, not a flow-file line: ", item.line});
    return false;
  }
  if (!r.cut) {
    // The file goes back only to the place its own line names.
    std::string entry = item.line;
    stripEntryPrefix(entry);
    if (entry != item.path) {
      refuse({"Refused, the line names another file: ", item.path});
      return false;
    }
  }
  p.slot = *slot;
  return true;
}

std::optional<std::size_t> LinkRestore::flowSlot(
    const std::string& flowFile) const {
  const std::size_t cut = flowFile.rfind(separator_);
  if (cut == std::string::npos || flowFile.substr(0, cut) != paths_.linkDir) {
    return std::nullopt;
  }
  const std::string_view name = std::string_view(flowFile).substr(cut + 1);
  for (std::size_t s = 0; s < kFlowFileSlots; ++s) {
    const std::string built = flowFileName(paths_.flowTemplate, kFlowSlots[s]);
    if (equalsNoCase(name, lastNameOf(built, separator_))) {
      return s;
    }
  }
  return std::nullopt;
}

// One line, as a flow file can hold it: a line break would add entries
// of the journal's choosing.
bool LinkRestore::isFlowLine(const std::string& line) const {
  return !line.empty() && line.find_first_of("\r\n") == std::string::npos &&
         line.find('\0') == std::string::npos &&
         line.size() <= longestEntryLine(run_.profile);
}

// A netmail file of the link, or a file right inside one of its boxes.
bool LinkRestore::ownFile(const std::string& path) const {
  const std::size_t cut = path.rfind(separator_);
  const std::string name = cut == std::string::npos ? "" : path.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." ||
      path.find('\0') != std::string::npos) {
    return false;
  }
  const std::string dir = path.substr(0, cut + 1);
  for (const char slot : kNetmailSlots) {
    const std::string built = netmailFileName(paths_.flowTemplate, slot);
    if (directoryOf(run_.profile, built) == dir &&
        equalsNoCase(name, lastNameOf(built, separator_))) {
      return true;
    }
  }
  return std::any_of(boxes_.begin(), boxes_.end(), [&](const std::string& b) {
    return !b.empty() && ensureTrailingSeparator(b, separator_) == dir;
  });
}

// The link's busy flag, as a run takes it; a restore that only says what
// it would do takes none, and a flag there means a refusal all the same.
bool LinkRestore::claim() {
  if (dry_) {
    const std::string busy = busyFlagName(paths_.flowTemplate);
    if (host_.pathKind(busy) == PathKind::kNone) {
      return true;
    }
    log_.failure(1, {"Nothing would be restored, the link is busy: ", busy},
                 std::string_view());
    return false;
  }
  // Its point or zone directory went with its last file.
  std::ignore = makePath(host_, run_.profile, paths_.linkDir);
  if (claimLink(run_, link_, paths_)) {
    return true;
  }
  log_.failure(1, {"Nothing restored for ", link_.addressText}, "");
  return false;
}

void LinkRestore::moveBack(Planned& p) {
  const KilledItem& item = p.record.item;
  const std::string from = dir_ + p.record.atticName;
  if (isAtticOwnName(p.record.atticName) ||
      host_.pathKind(from) != PathKind::kFile || host_.isSymbolicLink(from)) {
    refuse({"Refused, not in the attic: ", from});
    return;
  }
  if (const std::string why = host_.whyNotEntered(item.path); !why.empty()) {
    refuse({"Refused, directory not entered: ", item.path, " (", why, ")"});
    return;
  }
  if (host_.pathKind(item.path) != PathKind::kNone ||
      host_.isSymbolicLink(item.path)) {
    refuse({"Refused, ", item.path, " exists: kept in the attic as ", from});
    return;
  }
  const std::string size = std::to_string(item.size);
  log_.line(
      2, {dry_ ? "Would restore " : "Restoring ", item.path, " (", size, ")"});
  if (!dry_) {
    const HostStatus moved = host_.moveFile(from, item.path);
    if (!moved.ok()) {
      log_.failure(2, {"Can't move back ", item.path},
                   moved.taken() ? std::string("it exists") : moved.reason());
      return;
    }
  }
  p.moved = true;
}

// A file whose line could not go back returns to the attic with its
// record: in its place with its line, or in the attic, never half.
void LinkRestore::moveToAttic(Planned& p) {
  p.moved = false;
  if (dry_) {
    return;
  }
  const std::string to = dir_ + p.record.atticName;
  if (const HostStatus moved = host_.moveFile(p.record.item.path, to);
      !moved.ok()) {
    log_.failure(2, {"Can't move back into the attic ", p.record.item.path},
                 moved);
    return;
  }
  log_.line(2, {"Moved back into the attic ", p.record.item.path});
}

void LinkRestore::putLinesBack(std::vector<Planned>& plan) {
  for (std::size_t s = 0; s < kFlowFileSlots; ++s) {
    std::vector<Planned*> group;
    for (Planned& p : plan) {
      if (!p.record.item.flowFile.empty() && p.slot == s &&
          (p.record.cut || p.moved)) {
        group.push_back(&p);
      }
    }
    if (group.empty()) {
      continue;
    }
    const bool back =
        rewriteFlowFile(group.front()->record.item.flowFile, group);
    for (Planned* p : group) {
      if (back) {
        p->done = true;
      } else if (p->moved) {
        moveToAttic(*p);
      }
    }
  }
}

// The flow file's text as it is, empty when it is gone; false when it is
// there but is no regular file, or cannot be read whole.
bool LinkRestore::flowText(const std::string& flow, std::string& text) {
  const PathKind kind = host_.pathKind(flow);
  if (kind == PathKind::kNone && !host_.isSymbolicLink(flow)) {
    return true;
  }
  if (kind != PathKind::kFile || host_.isSymbolicLink(flow)) {
    refuse({"Refused, not a regular file: ", flow});
    return false;
  }
  ReadText read = host_.readSmallFile(flow, kFlowLimit);
  if (!read.text) {
    log_.failure(
        1, {"Can't open ", flow},
        read.status.ok() ? std::string("too big") : read.status.reason());
    return false;
  }
  text = std::move(*read.text);
  return true;
}

// Appends the group's lines to the flow file, each once and none it holds
// already, through a complete copy renamed over it (or made again).
bool LinkRestore::rewriteFlowFile(const std::string& flow,
                                  const std::vector<Planned*>& group) {
  std::string text;
  if (!flowText(flow, text)) {
    return false;
  }
  const bool there = host_.pathKind(flow) == PathKind::kFile;
  log_.line(1,
            {dry_ ? "Would put lines back into " : "Putting lines back into ",
             flow, there ? "" : " (made again)"});
  std::vector<std::string> listed;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    listed.push_back(std::move(line));
    at = end + 1;
  }
  std::string rebuilt = text;
  if (!rebuilt.empty() && rebuilt.back() != '\n') {
    rebuilt += '\n';
  }
  for (const Planned* p : group) {
    const std::string& line = p->record.item.line;
    const bool known =
        std::find(listed.begin(), listed.end(), line) != listed.end();
    log_.line(2, {known  ? "Already listed "
                  : dry_ ? "Would put back "
                         : "Putting back ",
                  line});
    if (!known) {
      rebuilt += line + "\n";
      listed.push_back(line);
    }
  }
  if (dry_) {
    return true;
  }
  RebuiltFile out(host_, copyPathOf(flow, 2), flow, there ? &text : nullptr);
  out.write(rebuilt);
  const RebuiltFile::Result result = out.commit(log_);
  if (result == RebuiltFile::Result::kNoCopy) {
    log_.failure(1, {"Can't create temp file ", copyPathOf(flow, 2)},
                 creationFailure(out.copyFailure()));
  }
  return result == RebuiltFile::Result::kReplaced ||
         result == RebuiltFile::Result::kUnchanged;
}

// The journal says what went back, so that no restore puts it back twice.
void LinkRestore::markDone(const std::vector<Planned>& plan) {
  std::string marks;
  for (const Planned& p : plan) {
    if (p.done) {
      marks += restoredLine(p.record);
    }
  }
  if (dry_ || marks.empty()) {
    return;
  }
  const std::string path = dir_ + std::string(kJournalName);
  const OpenedFile opened = host_.openFile(path, "ab");
  if (opened.file == nullptr) {
    log_.failure(1, {"Can't open ", path}, opened.status);
    return;
  }
  bool ok = writeText(opened.file, marks);
  const HostStatus synced = host_.syncFile(opened.file);
  ok = std::fclose(opened.file) == 0 && synced.ok() && ok;
  if (!ok) {
    log_.failure(1, {"Error writing ", path},
                 synced.ok() ? systemReason() : synced.reason());
  }
}

// False, and said, when a level of the link's directory below the attic
// is a link: a journal reached through one could be anyone's.
bool plainLevels(RunState& run, const std::string& root,
                 const std::string& relative) {
  for (std::size_t at = relative.find(run.profile.separator);;
       at = relative.find(run.profile.separator, at + 1)) {
    const std::string level = root + relative.substr(0, at);
    if (run.host.isSymbolicLink(level)) {
      run.log.failure(1, {"Symbolic link not entered ", level}, "");
      return false;
    }
    if (at == std::string::npos) {
      return true;
    }
  }
}

void restoreLink(RunState& run, const std::string& root, const std::string& day,
                 const FtnAddress& address) {
  const LinkEntry link = linkFor(run.settings, address);
  const std::string relative =
      day + run.profile.separator + atticLinkPath(run.profile, address);
  const std::string dir = root + relative + run.profile.separator;
  run.log.line(0, {"Restoring ", link.addressText, " from ", dir});
  if (!plainLevels(run, root, relative)) {
    return;
  }
  const std::string journal = dir + std::string(kJournalName);
  const ReadText read = run.host.readSmallFile(journal, kJournalLimit);
  if (!read.text && !read.status.missing()) {
    run.log.failure(
        1, {"Can't open ", journal},
        read.status.ok() ? std::string("too big") : read.status.reason());
  }
  std::size_t bad = 0;
  std::vector<JournalRecord> pending = read.text
                                           ? pendingRecords(*read.text, &bad)
                                           : std::vector<JournalRecord>();
  if (bad != 0) {
    run.log.failure(
        1, {"Journal lines not understood, left alone: ", std::to_string(bad)},
        "");
  }
  if (pending.empty()) {
    run.log.line(1, "Nothing to restore");
  } else {
    LinkRestore(run, link, dir).restore(std::move(pending));
  }
  tellRequests(run, link, dir, day);
  run.log.flush();
}

bool isDirectory(Host& host, const std::string& path) {
  return host.pathKind(path) == PathKind::kDirectory;
}

void nothingThere(RunState& run, const std::string& what,
                  const std::string& day) {
  run.log.failure(0,
                  {"Nothing in the attic for ", what, day.empty() ? "" : " on ",
                   day.empty() ? "" : shownDay(day)},
                  "");
}

}  // namespace

std::optional<std::string> restoreDayOf(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') {
    return std::nullopt;
  }
  const std::string day = std::string(date.substr(0, 4)) +
                          std::string(date.substr(5, 2)) +
                          std::string(date.substr(8, 2));
  return atticDayNumber(day) ? std::optional<std::string>(day) : std::nullopt;
}

int restoreFromAttic(RunState& run, const RestoreOrder& order) {
  const char separator = run.profile.separator;
  const std::string root =
      ensureTrailingSeparator(run.settings.attic->path, separator);
  const std::vector<std::string> days = atticDays(run.host, root);
  std::string day = order.day;
  if (order.link) {
    const std::string relative = atticLinkPath(run.profile, *order.link);
    for (std::size_t i = 0; day.empty() && i < days.size(); ++i) {
      if (isDirectory(run.host, root + days[i] + separator + relative)) {
        day = days[i];
      }
    }
    if (day.empty() ||
        !isDirectory(run.host, root + day + separator + relative)) {
      nothingThere(run, formatAddress(*order.link), order.day);
      return 0;
    }
    restoreLink(run, root, day, *order.link);
    return 0;
  }
  for (std::size_t i = 0; day.empty() && i < days.size(); ++i) {
    if (!linksOfDay(run, root + days[i] + separator).empty()) {
      day = days[i];
    }
  }
  const std::vector<FtnAddress> links =
      day.empty() ? std::vector<FtnAddress>()
                  : linksOfDay(run, root + day + separator);
  if (links.empty()) {
    nothingThere(run, "any link", order.day);
    return 0;
  }
  for (const FtnAddress& address : links) {
    if (const int stop = run.host.stopRequest(); stop != 0) {
      return stop;
    }
    restoreLink(run, root, day, address);
  }
  return 0;
}

}  // namespace ostrel
