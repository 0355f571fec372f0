#include "run/link_scan.h"

#include <algorithm>
#include <new>
#include <tuple>
#include <utility>

#include "base/display_text.h"
#include "base/reason.h"
#include "fido/outbound.h"
#include "io/replace_file.h"
#include "platform/dates.h"
#include "run/file_echo.h"
#include "run/flow_clean.h"
#include "run/flow_entry.h"
#include "run/notices.h"
#include "run/pause.h"

namespace ostrel {

bool lookUpFile(Host& host, const std::string& path, DirEntry& entry) {
  const bool found = host.findFirst(path, entry, kSearchFiles) == 0;
  host.findClose(entry);
  return found;
}

bool lookUpOwnFile(Host& host, const std::string& path, DirEntry& entry) {
  return host.mightExist(path) && lookUpFile(host, path, entry);
}

bool EntryCache::lookUp(Host& host, const std::string& path, DirEntry& entry) {
  // One hashing of the path, whether it is known or not.
  const auto [known, added] = known_.try_emplace(path);
  if (!added) {
    return fill(path, known->second, entry);
  }
  const bool found = lookUpFile(host, path, entry);
  if (known_.size() > kMaxEntries || pathBytes_ + path.size() > kMaxPathBytes) {
    known_.erase(known);
  } else {
    pathBytes_ += path.size();
    known->second = knownOf(path, found ? &entry : nullptr);
  }
  return found;
}

EntryCache::Known EntryCache::knownOf(const std::string& path,
                                      const DirEntry* entry) {
  Known known;
  if (entry == nullptr) {
    return known;
  }
  known.found = true;
  known.date = entry->date;
  known.time = entry->time;
  known.size = entry->size;
  const std::string& name = entry->name;
  if (path.size() >= name.size() &&
      path.compare(path.size() - name.size(), name.size(), name) == 0) {
    known.nameLength = static_cast<std::uint32_t>(name.size());
  } else {
    known.otherName = name;
  }
  return known;
}

bool EntryCache::fill(const std::string& path, const Known& known,
                      DirEntry& entry) {
  if (!known.found) {
    return false;
  }
  entry.name = known.otherName.empty()
                   ? path.substr(path.size() - known.nameLength)
                   : known.otherName;
  entry.size = known.size;
  entry.date = known.date;
  entry.time = known.time;
  entry.kind = kSearchFiles;  // the only kind looked up
  entry.search.reset();
  entry.skipped.clear();
  return true;
}

const std::string* EntryCache::text(const std::string& path) const {
  const auto held = texts_.find(path);
  return held == texts_.end() ? nullptr : &held->second;
}

const std::string* EntryCache::keepText(Host& host, const std::string& path) {
  const std::size_t room =
      textBytes_ >= kMaxTextBytes
          ? 0
          : std::min(kMaxFileBytes, kMaxTextBytes - textBytes_);
  std::optional<std::string> text = host.readSmallFile(path, room).text;
  if (!text) {
    return nullptr;
  }
  textBytes_ += text->size();
  std::string& held = texts_[path];
  textBytes_ -= held.size();
  held = std::move(*text);
  return &held;
}

const std::string* EntryCache::holdText(const std::string& path,
                                        std::string text) {
  std::string& held = texts_[path];
  textBytes_ += text.size();
  textBytes_ -= std::min(textBytes_, held.size());
  held = std::move(text);
  return &held;
}

void EntryCache::remember(const std::string& path, const DirEntry* entry) {
  const auto known = known_.find(path);
  if (known != known_.end()) {
    known->second = knownOf(path, entry);
  } else if (hasRoomFor(path)) {
    known_.emplace(path, knownOf(path, entry));
    pathBytes_ += path.size();
  }
}

void reportFound(Log& log, std::string_view word, std::int32_t age,
                 std::uint32_t size, std::string_view entry) {
  log.line(1, {"Found ", word, " (", std::to_string(age), " days) ", entry,
               " (", std::to_string(size), ")"});
}

namespace {

bool storeEmptyOut(const RunState& run) {
  return run.settings.yes(Keyword::kStoreEmptyOut);
}

void removeDirectoriesOf(RunState& run, const LinkEntry& link,
                         const LinkPaths& paths) {
  if (run.settings.yes(Keyword::kNoKillMode)) {
    // Empty directories the run found stay: nothing it found changes.
    for (const std::string& dir : paths.madeDirectories) {
      std::ignore = run.host.removeDirectory(dir);
    }
    return;
  }
  if (!storeEmptyOut(run)) {
    removeLinkDirectories(run.host, run.profile, link.address,
                          run.settings.mainAddress.zone, paths.linkDir);
  }
}

void deleteFlag(RunState& run, const std::string& flag) {
  if (const HostStatus deleted = run.host.deleteFile(flag); !deleted.ok()) {
    run.log.failure(1, {"Can't delete ", flag}, deleted,
                    Log::Counts::kUnlessMissing);
  }
}

// Says that `flag` is there: a mailer or another run has the link, which
// is no failure. The flag is named as it is found (a mailer may write it in
// another case), so that the sysop sees whose it is.
void sayBusy(RunState& run, const std::string& flag) {
  std::string shown = flag;
  DirEntry entry;
  if (lookUpFile(run.host, flag, entry)) {
    const std::size_t cut = flag.rfind(run.profile.separator);
    shown = flag.substr(0, cut == std::string::npos ? 0 : cut + 1) + entry.name;
  }
  run.log.line(2, {"Link busy: ", shown,
                   " exists (a mailer or another run has the link)"});
}

}  // namespace

bool claimLink(RunState& run, const LinkEntry& link, const LinkPaths& paths) {
  const std::string callFlag = callFlagName(paths.flowTemplate);
  const std::string busyFlag = busyFlagName(paths.flowTemplate);
  // A flag that is there already makes a busy link, and the line under the
  // skip says so; one that could not be made for another reason (a full
  // disk, a missing point directory, no right to write) is said there with
  // the system's reason, so that a broken outbound is not taken for a busy
  // link.
  // A link whose point or zone directory is not there has no mail: only
  // another reason is a failure of the run.
  const auto skip = [&](const std::string& flag, const HostStatus& why) {
    removeDirectoriesOf(run, link, paths);
    run.log.line(1, "Can't create bsy-flag. Skipped");
    if (why.reason().empty()) {
      sayBusy(run, flag);
      run.tally.current().busy = true;
    } else {
      run.log.failure(2, {"Can't create ", flag, ": ", why.reason()},
                      std::string_view(),
                      why.missing() ? Log::Counts::kNo : Log::Counts::kYes);
    }
    return false;
  };
  if (const HostStatus made = run.host.createExclusive(callFlag); !made.ok()) {
    return skip(callFlag, made);
  }
  if (const HostStatus made = run.host.createExclusive(busyFlag); !made.ok()) {
    deleteFlag(run, callFlag);
    return skip(busyFlag, made);
  }
  deleteFlag(run, callFlag);
  return true;
}

void unclaimLink(RunState& run, const LinkEntry& link, const LinkPaths& paths) {
  deleteFlag(run, busyFlagName(paths.flowTemplate));
  removeDirectoriesOf(run, link, paths);
}

namespace {

// The copies of the link's flow files that an interrupted run left (the
// flow file itself was never replaced by one that was not complete, so a
// copy holds nothing that is not in it). The link is ours now.
void removeLeftCopies(RunState& run, const LinkPaths& paths) {
  for (const char slot : kFlowSlots) {
    const std::string flow = flowFileName(paths.flowTemplate, slot);
    for (const std::string& copy : {copyPathOf(flow, 2), copyPathOf(flow, 1)}) {
      if (run.host.mightExist(copy)) {
        std::ignore = run.host.deleteFile(copy);
      }
    }
  }
}

void ageNetmail(RunState& run, const LinkEntry& link, const LinkPaths& paths,
                LinkScanResult& result) {
  for (const char slot : kNetmailSlots) {
    const std::string path = netmailFileName(paths.flowTemplate, slot);
    DirEntry entry;
    if (!lookUpOwnFile(run.host, path, entry) || entry.size == 0) {
      continue;
    }
    const std::int32_t age = fileAgeDays(entry, run.today);
    if (link.daysToKeepNetmail < age) {
      result.oldNetmailFound = true;
      reportFound(run.log, "old netmail", age, entry.size, path);
      return;
    }
  }
}

// Lists the files of one box into its temporary flow file, each with "#"
// so that killing one deletes it, in the order of a sorted flow file; a box
// of more files than the ordering takes is listed in name order as the
// search gives them, holding none (said when the ordering would have
// changed it). An empty box gets no list (an old list left by an
// interrupted run goes), which the scan treats the same way as an empty
// one. Returns true when a list was written. The list lives only while the
// link is cleaned: it is written once, already in order, and not synced.
bool writeBoxList(RunState& run, const std::string& boxDir,
                  const std::string& listPath) {
  const std::string dir =
      ensureTrailingSeparator(boxDir, run.profile.separator);
  DirEntry entry;
  const bool there = run.host.mightExist(boxDir);
  // A box is the mailer user's to replace: a link may lead anywhere.
  const bool link = there && run.host.isSymbolicLink(boxDir);
  if (link) {
    run.log.line(1, {"Symbolic link not entered ", boxDir});
  }
  int found = there && !link
                  ? run.host.findFirst(dir + "*.*", entry, kSearchFiles)
                  : -1;
  // Files the program cannot name as the system does: the name shown for
  // one may be another file's, which killing the entry would delete.
  for (const std::string& name : entry.skipped) {
    run.log.line(2, {"Name without an OEM form skipped: ", dir, name});
  }
  OpenedFile made =
      found == 0 ? createFresh(run.host, listPath, "w") : OpenedFile{};
  OwnedFile list(made.file);
  if (!list) {
    run.host.findClose(entry);
    if (found == 0) {
      run.log.failure(1, {"Can't open ", listPath},
                      creationFailure(made.status));
    } else if (run.host.mightExist(listPath)) {
      std::ignore = run.host.deleteFile(listPath);
    }
    return false;
  }
  OrderedRecordWriter records(run.host, run.profile.separator, list.get());
  for (; found == 0; found = run.host.findNext(entry)) {
    if (holdsLineBreak(entry.name)) {
      // It would make a second entry of the list, naming any file at all.
      run.log.line(2, {"Bad name skipped: ", dir, entry.name});
      continue;
    }
    records.add("#" + dir + entry.name);
  }
  run.host.findClose(entry);
  const bool ok = records.finish();
  const bool closed = std::fclose(list.release()) == 0;
  if (records.leftInOrder()) {
    run.log.line(1, {"Too big to sort, left in its order: ", boxDir});
  }
  if (!ok || !closed) {
    run.log.failure(1, {"Error writing ", listPath}, systemReason());
  }
  return true;
}

// About how many entries a flow file of `size` bytes holds: a hint for the
// reader's room, not worth reading the file once more for.
std::size_t entriesHint(std::uint32_t size) {
  constexpr std::uint32_t kBytesPerEntry = 32;
  return size / kBytesPerEntry + 1;
}

// Finds a slot's flow file for the detection pass, ordered first for links
// with sorted flow files; false when there is nothing to read. What it
// finds is remembered for the cleaning.
bool findForDetection(RunState& run, const LinkEntry& link,
                      const std::string& path, bool isBoxList,
                      EntryCache& cache) {
  DirEntry entry;
  bool found = lookUpOwnFile(run.host, path, entry);
  if (found && entry.size != 0 && !isBoxList && link.sortFlowFiles) {
    if (run.settings.yes(Keyword::kNoKillMode)) {
      // The file stays as it is; the run sees it in the order a kill run
      // would give it.
      if (std::optional<std::string> ordered =
              orderedFlowText(run, path, entriesHint(entry.size))) {
        cache.holdText(path, std::move(*ordered));
      }
    } else {
      orderFlowFile(run, path, entriesHint(entry.size));
      found = lookUpFile(run.host, path, entry);
    }
  }
  cache.remember(path, found ? &entry : nullptr);
  return found && entry.size != 0;
}

// One entry of a flow file, for what is old: a missing or sent entry is
// noted, and the first old bundle and the first old TIC are said.
void judgeEntry(RunState& run, const LinkEntry& link, std::string& line,
                EntryCache& cache, LinkScanResult& result) {
  stripEntryPrefix(line);
  const std::string_view extension = entryExtension(line);
  DirEntry entry;
  if (!cache.lookUp(run.host, line, entry)) {
    result.missingSeen = true;
    result.sentSeen = result.sentSeen || (!line.empty() && line[0] == '~');
    return;
  }
  const std::int32_t age = fileAgeDays(entry, run.today);
  if (isEchomailBundle(extension)) {
    if (!result.oldEchoFound && link.daysToKeepEchoes < age) {
      result.oldEchoFound = true;
      reportFound(run.log, "old echo", age, entry.size, line);
    }
  } else if (isTicExtension(extension) && !result.oldTicFound &&
             link.daysToKeepFiles < age) {
    result.oldTicFound = true;
    reportFound(run.log, "old tic ", age, entry.size, line);
  }
}

// Reads the flow files in slot order until both an old bundle and an old
// TIC are found.
void findOldMail(RunState& run, const LinkEntry& link, const LinkPaths& paths,
                 std::string_view slots, EntryCache& cache,
                 LinkScanResult& result) {
  for (std::size_t s = 0; s < slots.size(); ++s) {
    const bool isBoxList = s >= kFlowFileSlots;
    if (isBoxList && !paths.boxListed[s - kFlowFileSlots]) {
      continue;  // an empty box has no list
    }
    const std::string path = flowFileName(paths.flowTemplate, slots[s]);
    if (!findForDetection(run, link, path, isBoxList, cache)) {
      continue;
    }
    // A flow file of a usual size is read from disk once for the link.
    const std::string* text = cache.text(path);
    if (text == nullptr) {
      text = cache.keepText(run.host, path);
    }
    const OpenedFile opened =
        text ? OpenedFile{} : run.host.openFile(path, "r");
    const OwnedFile in(opened.file);
    if (text == nullptr && !in) {
      // Not a regular file, or behind a symbolic link: as good as none.
      run.log.failure(1, {"Can't open ", path}, opened.status,
                      Log::Counts::kUnlessMissing);
      continue;
    }
    const std::size_t bound = longestEntryLine(run.profile);
    LineReader lines =
        text ? LineReader(*text, bound) : LineReader(in.get(), bound);
    std::string line;
    while (lines.next(line)) {
      if (line.empty() || lines.isLong()) {
        continue;  // a long line names no file; the cleaning keeps it
      }
      judgeEntry(run, link, line, cache, result);
      if (result.oldEchoFound && result.oldTicFound) {
        break;
      }
    }
    if (lines.failed()) {
      run.log.failure(1, {"Error reading ", path}, systemReason());
    }
    if (result.oldEchoFound && result.oldTicFound) {
      return;
    }
  }
}

// The link's own directories below the outbound, innermost first: its
// point directory and, outside the main zone, its zone directory.
std::vector<std::string> ownDirectories(const RunState& run,
                                        const LinkEntry& link,
                                        const LinkPaths& paths) {
  const char separator = run.profile.separator;
  std::string outbound = run.settings.text(Keyword::kOutbound);
  while (outbound.size() > 1 && outbound.back() == separator) {
    outbound.pop_back();
  }
  std::vector<std::string> dirs;
  std::string dir = paths.linkDir;
  for (int level = link.address.point != 0 ? 2 : 1;
       level > 0 && dir != outbound; --level) {
    dirs.push_back(dir);
    dir = linkDirectory(dir, separator);
  }
  return dirs;
}

bool needsCleaning(const RunState& run, const LinkScanResult& r) {
  return r.oldEchoFound || r.oldTicFound || r.oldNetmailFound ||
         (r.missingSeen && run.settings.yes(Keyword::kClearNotExist)) ||
         (r.sentSeen && run.settings.yes(Keyword::kClearSent));
}

// What is done for a claimed link: its netmail aged, its boxes listed, what
// is old found, and the cleaning when anything is to be done.
void workOnLink(RunState& run, const LinkEntry& link, LinkPaths& paths,
                std::string_view slots) {
  const Settings& settings = run.settings;
  LinkScanResult result;
  if (!settings.yes(Keyword::kNoKillMode)) {
    removeLeftCopies(run, paths);
  }
  if (link.daysToKeepNetmail < kDaysNotGiven) {
    ageNetmail(run, link, paths, result);
  }
  if (settings.boxesSet) {
    for (int box = 1; box <= 9; ++box) {
      paths.boxListed[box - 1] = writeBoxList(
          run, paths.boxes[box - 1],
          flowFileName(paths.flowTemplate, static_cast<char>('0' + box)));
    }
  }
  EntryCache cache;
  findOldMail(run, link, paths, slots, cache, result);

  if (needsCleaning(run, result)) {
    FlowCleaning cleaning{run, link, result, paths, cache};
    const bool anythingOld =
        result.oldEchoFound || result.oldTicFound || result.oldNetmailFound;
    run.killReport.beginLink(link, anythingOld);
    if (result.oldNetmailFound) {
      killOldNetmail(cleaning);
    }
    for (std::size_t s = 0; s < slots.size(); ++s) {
      cleanFlowFile(cleaning, s);
    }
    if (run.killReport.writeTotals(anythingOld)) {
      sendKilledFilesNotice(run, link, run.killReport.recordPath());
      // The link's notice stays with what it lost.
      if (!run.attic.keep(run.killReport.recordPath(), "notice.txt")) {
        run.killReport.removeRecord();
      }
    }
    decidePauseOrUnlink(run, link, result.oldEchoFound, result.oldTicFound);
  }
}

}  // namespace

LinkPaths linkPathsOf(const RunState& run, const LinkEntry& link) {
  LinkPaths paths;
  paths.flowTemplate =
      flowFileTemplate(run.profile, run.settings.text(Keyword::kOutbound),
                       link.address, run.settings.mainAddress.zone);
  paths.linkDir = linkDirectory(paths.flowTemplate, run.profile.separator);
  return paths;
}

namespace {

// False when one of the link's own directories is a symbolic link: it may
// lead anywhere, so the link is not entered.
bool mayEnter(RunState& run, const std::vector<std::string>& ownDirs) {
  for (const std::string& dir : ownDirs) {
    if (run.host.isSymbolicLink(dir)) {
      run.log.line(1, {"Symbolic link not entered ", dir});
      return false;
    }
  }
  return true;
}

// Finds the link's file boxes (saying which names were passed over) and
// makes its directory, for the box lists; in nokill mode the directories
// made are noted, to be removed again.
void prepareBoxes(RunState& run, const LinkEntry& link, LinkPaths& paths,
                  const std::vector<std::string>& ownDirs) {
  Host& host = run.host;
  PassedOver passedOver;
  paths.boxes =
      boxDirectories(host, run.profile, run.settings.text(Keyword::kBoxes),
                     link.address, &passedOver);
  for (const std::string& name : passedOver.badNames) {
    run.log.line(2, {"Bad name skipped: ", name});
  }
  for (const std::string& name : passedOver.withoutForm) {
    run.log.line(2, {"Name without an OEM form skipped: ", name});
  }
  if (run.settings.yes(Keyword::kNoKillMode)) {
    // Innermost first, as they are to be removed.
    for (const std::string& dir : ownDirs) {
      if (host.pathKind(dir) == PathKind::kDirectory) {
        break;
      }
      paths.madeDirectories.push_back(dir);
    }
  }
  std::ignore = makePath(host, run.profile, paths.linkDir);
}

// The work on a claimed link; running out of memory is handled as a read
// error is: the copy being written went as the stack unwound, the file it
// was to replace is whole, and what the link holds is freed.
void workOnClaimedLink(RunState& run, const LinkEntry& link, LinkPaths& paths,
                       std::string_view slots) {
  try {
    workOnLink(run, link, paths, slots);
  } catch (const std::bad_alloc&) {
    run.killReport.abandonLink();
    run.log.failure(1, {"Out of memory, link skipped: ", link.addressText},
                    std::string_view());
    if (run.settings.boxesSet) {
      paths.boxListed.fill(true);  // one may be written, not yet counted
    }
  }
}

// Lets the link go, whatever happened to it: its box lists, its block of
// the kill report, its busy flag and the directories made for it.
void releaseLink(RunState& run, const LinkEntry& link, const LinkPaths& paths) {
  if (run.settings.boxesSet) {
    for (int box = 1; box <= 9; ++box) {
      const std::string list =
          flowFileName(paths.flowTemplate, static_cast<char>('0' + box));
      if (paths.boxListed[box - 1] && run.host.mightExist(list)) {
        std::ignore = run.host.deleteFile(list);
      }
    }
  }
  run.killReport.writeBlock();
  unclaimLink(run, link, paths);
  run.log.flush();
}

}  // namespace

namespace {

void scanClaimedLink(RunState& run, const LinkEntry& link) {
  LinkPaths paths = linkPathsOf(run, link);
  const std::vector<std::string> ownDirs = ownDirectories(run, link, paths);
  if (!mayEnter(run, ownDirs)) {
    return;
  }
  if (run.settings.boxesSet) {
    prepareBoxes(run, link, paths, ownDirs);
  }
  if (!claimLink(run, link, paths)) {
    return;
  }
  const std::string_view slots =
      run.settings.boxesSet ? kFlowSlots : kFlowSlots.substr(0, kFlowFileSlots);
  run.attic.beginLink(link);
  workOnClaimedLink(run, link, paths, slots);
  releaseLink(run, link, paths);
  run.attic.endLink();
}

}  // namespace

void scanLink(RunState& run, const LinkEntry& link) {
  run.log.line(0, {"Scanning outbound for ", link.addressText});
  LinkTally started;
  started.address = link.addressText;
  started.firstFailure = run.log.failures();
  run.tally.links.push_back(std::move(started));
  scanClaimedLink(run, link);
  LinkTally& tally = run.tally.links.back();
  tally.failures = run.log.failures() - tally.firstFailure;
}

}  // namespace ostrel
