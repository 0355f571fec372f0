#include "run/flow_clean.h"

#include <optional>
#include <tuple>

#include "base/reason.h"
#include "fido/outbound.h"
#include "io/replace_file.h"
#include "platform/dates.h"
#include "run/file_echo.h"
#include "run/flow_entry.h"

namespace ostrel {

namespace {

// An entry as the cleaning holds it: the text after its prefix was removed,
// and its first character as read.
struct Item {
  std::string entry;
  char prefix = '\0';
};

Item itemOf(std::string line) {
  Item item;
  item.prefix = stripEntryPrefix(line);
  item.entry = std::move(line);
  return item;
}

// What became of an entry the decision kills: killed (its line cut, its
// file deleted where its prefix says so), kept by a nokill run, or kept
// because its file could not be deleted. Only the first two are killed
// items for the kill report.
enum class Fate { kKilled, kKeptByNokill, kStays };

// The item-line operations and the entry loop of one flow file.
class SlotCleaner {
 public:
  // `flowFile` is where the lines come from, for the attic's journal;
  // empty for a file box's list, whose files have no line to put back.
  SlotCleaner(FlowCleaning& c, LineReader& in, RebuiltFile& out,
              std::string flowFile)
      : c_(c),
        run_(c.run),
        log_(c.run.log),
        nokill_(c.run.settings.yes(Keyword::kNoKillMode)),
        in_(in),
        out_(out),
        flowFile_(std::move(flowFile)) {}

  void run();
  bool wroteSomething() const { return wroteSomething_; }

 private:
  void keepEntry(std::string_view word, const Item& item, std::uint32_t size);
  Fate dropEntry(std::string_view word, const Item& item, std::uint32_t size);
  KilledItem killedItem(const Item& item, std::uint32_t size, bool cut);
  Fate killOrKeep(std::string_view word, const Item& item, std::uint32_t size);
  void reportMissing(const Item& item);
  void reportSent(const Item& item);
  void reportAbsent(std::string_view why, Keyword clear, const Item& item);
  void writeBack(const Item& item);
  // A line too long to name a file: kept as it is, its rest streamed from
  // the reader to the copy, and logged by its start.
  void keepLongLine(const std::string& start);
  void reportKilled(const std::string& name, std::uint32_t size,
                    std::int32_t age, const std::optional<std::string>& tic);

  // Decides the current entry; may read the next line (file and TIC) and
  // hand it back through `carried_`.
  void decide(const Item& item);
  void decideBundle(const Item& item, const DirEntry& found, std::int32_t age);
  void decideLoneTic(const Item& item, const DirEntry& found);
  void decideFile(const Item& item, const DirEntry& found);
  bool takeTicAfter(const Item& file, const DirEntry& found, Item& tic);
  void judgePair(const Item& file, const DirEntry& found, const Item& tic,
                 const DirEntry& ticFound);
  void killPair(std::string_view fileWord, std::string_view ticWord,
                const Item& file, const DirEntry& found, const Item& tic,
                const DirEntry& ticFound, std::int32_t age);

  FlowCleaning& c_;
  RunState& run_;
  Log& log_;
  const bool nokill_;
  LineReader& in_;
  RebuiltFile& out_;
  const std::string flowFile_;
  std::optional<std::string> carried_;
  bool wroteSomething_ = false;
};

void SlotCleaner::writeBack(const Item& item) {
  wroteSomething_ = true;
  if (nokill_) {
    return;  // the flow file stays as it is: no copy to write
  }
  std::string line;
  if (isFilePrefix(item.prefix)) {
    line += item.prefix;
  }
  line += item.entry;
  line += '\n';
  out_.write(line);
}

void SlotCleaner::keepLongLine(const std::string& start) {
  wroteSomething_ = true;
  std::uint64_t length = 0;
  if (nokill_) {
    length = in_.passRest();
  } else {
    out_.write(start);
    length =
        in_.passRest([this](std::string_view piece) { out_.write(piece); });
    out_.write("\n");
  }
  log_.line(2, {"Storing  long line ", longLineShown(start), "... (",
                std::to_string(length), " bytes)"});
}

void SlotCleaner::keepEntry(std::string_view word, const Item& item,
                            std::uint32_t size) {
  log_.line(
      2, {"Storing  ", word, " ", item.entry, " (", std::to_string(size), ")"});
  writeBack(item);
}

// What the attic's journal records of `item`: its line as it stood, and
// its file unless only the line goes.
KilledItem SlotCleaner::killedItem(const Item& item, std::uint32_t size,
                                   bool cut) {
  KilledItem killed;
  killed.flowFile = flowFile_;
  killed.line =
      isFilePrefix(item.prefix) ? item.prefix + item.entry : item.entry;
  if (flowFile_.empty()) {
    killed.line.clear();  // a box's file: no line to put back
  }
  killed.path = cut ? std::string() : item.entry;
  killed.size = size;
  DirEntry found;
  if (run_.attic.enabled() && c_.cache.lookUp(run_.host, item.entry, found)) {
    killed.age = fileAgeDays(found, run_.today);
  }
  return killed;
}

Fate SlotCleaner::dropEntry(std::string_view word, const Item& item,
                            std::uint32_t size) {
  const std::string sizeText = std::to_string(size);
  LinkTally& tally = run_.tally.current();
  if (!isFilePrefix(item.prefix)) {
    log_.line(2, {"Cutting  ", word, " ", item.entry, " (", sizeText, ")"});
    if (!flowFile_.empty()) {
      run_.attic.recordCut(killedItem(item, size, true));
    }
    ++tally.cutLines;
    return Fate::kKilled;
  }
  log_.line(2, {"Deleting ", word, " ", item.entry, " (", sizeText, ")"});
  const KilledItem killed = killedItem(item, size, false);
  c_.cache.forget(item.entry);
  const HostStatus deleted = run_.attic.kill(killed, 2);
  if (deleted.ok()) {
    ++tally.killedFiles;
    tally.killedBytes += size;
    return Fate::kKilled;
  }
  log_.failure(2, {"Can't delete ", item.entry}, deleted,
               Log::Counts::kUnlessMissing);
  DirEntry still;
  if (!lookUpFile(run_.host, item.entry, still)) {
    return Fate::kKilled;  // sent or deleted meanwhile: nothing to list
  }
  // The file is still there: a line cut now would leave it on disk with
  // nothing pointing at it. Kept, the next run tries again, and the
  // failure says so each night.
  keepEntry(word, item, size);
  return Fate::kStays;
}

Fate SlotCleaner::killOrKeep(std::string_view word, const Item& item,
                             std::uint32_t size) {
  if (nokill_) {
    // Counted as what a kill run would do with it.
    LinkTally& tally = run_.tally.current();
    if (isFilePrefix(item.prefix)) {
      ++tally.killedFiles;
      tally.killedBytes += size;
    } else {
      ++tally.cutLines;
    }
    keepEntry(word, item, size);
    return Fate::kKeptByNokill;
  }
  return dropEntry(word, item, size);
}

void SlotCleaner::reportMissing(const Item& item) {
  reportAbsent("File not found. ", Keyword::kClearNotExist, item);
}

void SlotCleaner::reportSent(const Item& item) {
  reportAbsent("File already sent. ", Keyword::kClearSent, item);
}

// An entry whose file is not there: cut when `clear` says so (and the run
// kills), else kept.
void SlotCleaner::reportAbsent(std::string_view why, Keyword clear,
                               const Item& item) {
  // Another user's directory, not entered: the file may well be there.
  if (!run_.host.whyNotEntered(item.entry).empty()) {
    log_.line(2, {"Directory not entered. Storing  ", item.entry});
    writeBack(item);
    return;
  }
  if (run_.settings.yes(clear)) {
    ++run_.tally.current().cutLines;  // or would be, in a nokill run
  }
  if (run_.settings.yes(clear) && !nokill_) {
    log_.line(2, {why, "Cutting  ", item.entry});
    if (!flowFile_.empty()) {
      run_.attic.recordCut(killedItem(item, 0, true));
    }
  } else {
    log_.line(2, {why, "Storing  ", item.entry});
    writeBack(item);
  }
}

void SlotCleaner::reportKilled(const std::string& name, std::uint32_t size,
                               std::int32_t age,
                               const std::optional<std::string>& tic) {
  run_.killReport.enter(name, size, age, tic);
}

void SlotCleaner::run() {
  std::string line;
  for (;;) {
    if (carried_) {
      line = std::move(*carried_);
      carried_.reset();
    } else if (!in_.next(line)) {
      return;
    } else if (in_.isLong()) {
      keepLongLine(line);
      continue;
    } else if (line.empty()) {
      continue;
    }
    decide(itemOf(std::move(line)));
  }
}

void SlotCleaner::decide(const Item& item) {
  DirEntry found;
  if (!c_.cache.lookUp(run_.host, item.entry, found)) {
    if (!item.entry.empty() && item.entry[0] == '~' &&
        run_.settings.yes(Keyword::kClearSent)) {
      reportSent(item);
    } else {
      reportMissing(item);
    }
    return;
  }
  const std::int32_t age = fileAgeDays(found, run_.today);
  const std::string_view extension = entryExtension(item.entry);
  const bool bundle = isEchomailBundle(extension);
  const bool tic = isTicExtension(extension);
  const LinkScanResult& r = c_.result;
  if (c_.link.killAll && (r.oldEchoFound || r.oldTicFound)) {
    if (killOrKeep("file", item, found.size) != Fate::kStays) {
      reportKilled(found.name, found.size, bundle || tic ? age : 0,
                   std::nullopt);
    }
  } else if (bundle) {
    decideBundle(item, found, age);
  } else if (tic) {
    decideLoneTic(item, found);
  } else {
    decideFile(item, found);
  }
}

void SlotCleaner::decideBundle(const Item& item, const DirEntry& found,
                               std::int32_t age) {
  const LinkEntry& link = c_.link;
  if (!c_.result.oldEchoFound) {
    keepEntry("fresh echo", item, found.size);
    return;
  }
  Fate fate = Fate::kKilled;
  if (link.killAllEchoes) {
    fate = killOrKeep("echo", item, found.size);
  } else if (!(link.daysToKeepEchoes < age)) {
    keepEntry("fresh echo", item, found.size);
    return;
  } else if (link.noKillEchoes) {
    keepEntry("old echo", item, found.size);
    return;
  } else {
    fate = killOrKeep("old echo", item, found.size);
  }
  if (fate != Fate::kStays) {
    reportKilled(found.name, found.size, age, std::nullopt);
  }
}

void SlotCleaner::decideLoneTic(const Item& item, const DirEntry& found) {
  if (c_.result.oldTicFound) {
    log_.line(2, "Next tic has no related file");
  }
  if (run_.settings.yes(Keyword::kKillLostTics)) {
    killOrKeep("tic", item, found.size);
  } else {
    keepEntry("tic", item, found.size);
  }
}

// An ordinary file: paired with the TIC on the next non-empty line, if that
// TIC describes it; the pair is judged by the TIC's age.
void SlotCleaner::decideFile(const Item& file, const DirEntry& found) {
  Item tic;
  if (!takeTicAfter(file, found, tic)) {
    return;
  }
  DirEntry ticFound;
  if (!c_.cache.lookUp(run_.host, tic.entry, ticFound)) {
    keepEntry("file", file, found.size);
    reportMissing(tic);
    return;
  }
  HostStatus unreadable;
  const bool matches =
      ticMatchesFile(run_.host, found.name, tic.entry, &unreadable);
  if (!unreadable.ok()) {
    // Not a regular file, or behind a symbolic link: as good as none. A TIC
    // the mailer sent since the look-up is simply gone, not a failure.
    log_.failure(1, {"Can't open ", tic.entry}, unreadable,
                 Log::Counts::kUnlessMissing);
  }
  if (!matches) {
    log_.line(2, "Next tic and file does not match");
    keepEntry("file", file, found.size);
    keepEntry("tic", tic, ticFound.size);
    return;
  }
  judgePair(file, found, tic, ticFound);
}

// The TIC on the next non-empty line after `file`, when that line holds
// one. Otherwise the file is kept, and what the line holds waits for its
// turn.
bool SlotCleaner::takeTicAfter(const Item& file, const DirEntry& found,
                               Item& tic) {
  std::string next;
  bool haveNext = false;
  while (in_.next(next)) {
    if (!next.empty()) {
      haveNext = true;
      break;
    }
  }
  if (!haveNext) {
    keepEntry("file", file, found.size);
    return false;
  }
  if (in_.isLong()) {
    // No TIC; its rest is read now, in its turn.
    keepEntry("file", file, found.size);
    keepLongLine(next);
    return false;
  }
  tic = itemOf(next);
  if (!isTicExtension(entryExtension(tic.entry))) {
    keepEntry("file", file, found.size);
    carried_ = std::move(next);
    return false;
  }
  return true;
}

// A file and the TIC that describes it, judged by the TIC's age.
void SlotCleaner::judgePair(const Item& file, const DirEntry& found,
                            const Item& tic, const DirEntry& ticFound) {
  const LinkEntry& link = c_.link;
  const std::int32_t age = fileAgeDays(ticFound, run_.today);
  const bool old = link.daysToKeepFiles < age;
  if (link.killAllFiles && c_.result.oldTicFound) {
    killPair(old ? "old file" : "fresh file", old ? "old tic " : "fresh tic ",
             file, found, tic, ticFound, age);
  } else if (old && link.noKillFiles) {
    keepEntry("old file", file, found.size);
    keepEntry("old tic ", tic, ticFound.size);
  } else if (old) {
    killPair("old file", "old tic ", file, found, tic, ticFound, age);
  } else {
    keepEntry("fresh file", file, found.size);
    keepEntry("fresh tic ", tic, ticFound.size);
  }
}

// Kills a file and its TIC, the file first. A file that cannot be deleted
// keeps its TIC with it, so that the next run finds the pair and judges it
// again; a TIC alone that cannot be deleted stays as a lone TIC, and the
// report does not count its bytes (its file was killed all the same).
void SlotCleaner::killPair(std::string_view fileWord, std::string_view ticWord,
                           const Item& file, const DirEntry& found,
                           const Item& tic, const DirEntry& ticFound,
                           std::int32_t age) {
  if (killOrKeep(fileWord, file, found.size) == Fate::kStays) {
    keepEntry(ticWord, tic, ticFound.size);
    return;
  }
  // The TIC is read for the report before it goes.
  const std::int64_t bytes =
      run_.killReport.enter(found.name, found.size, age, tic.entry);
  if (killOrKeep(ticWord, tic, ticFound.size) == Fate::kStays &&
      bytes > found.size) {
    run_.killReport.takeBack(bytes - found.size);
  }
}

// Replaces the flow file by what the cleaning kept; a flow file left with
// nothing goes, unless STOREEMPTYLO keeps it empty.
void finishFlowFile(RunState& run, RebuiltFile& out, const SlotCleaner& cleaner,
                    const std::string& copyPath, const std::string& path) {
  // A nokill run says what a kill run would do, and leaves the file as it
  // is: not even line ends or blank lines are tidied.
  const bool nokill = run.settings.yes(Keyword::kNoKillMode);
  if (!cleaner.wroteSomething() && !run.settings.yes(Keyword::kStoreEmptyLo)) {
    run.log.line(2, {"Deleting empty ?lo file ", path});
    if (nokill) {
      std::ignore = out.discard();
      return;
    }
    if (const HostStatus deleted = run.host.deleteFile(path); !deleted.ok()) {
      run.log.failure(1, {"Can't delete ", path}, deleted,
                      Log::Counts::kUnlessMissing);
    }
    if (const HostStatus dropped = out.discard(); !dropped.ok()) {
      run.log.failure(1, {"Can't delete ", copyPath}, dropped);
    }
    return;
  }
  if (!cleaner.wroteSomething()) {
    run.log.line(2, {"Storing  empty ?lo file ", path});
  }
  if (nokill) {
    std::ignore = out.discard();
    return;
  }
  if (out.commit(run.log) == RebuiltFile::Result::kNoCopy) {
    run.log.failure(1, {"Can't create temp file ", copyPath},
                    creationFailure(out.copyFailure()));
  }
}

}  // namespace

void killOldNetmail(FlowCleaning& c) {
  RunState& run = c.run;
  const bool nokill = run.settings.yes(Keyword::kNoKillMode);
  for (const char slot : kNetmailSlots) {
    const std::string path = netmailFileName(c.paths.flowTemplate, slot);
    DirEntry found;
    if (!lookUpOwnFile(run.host, path, found) || found.size == 0) {
      continue;
    }
    const std::int32_t age = fileAgeDays(found, run.today);
    if (!(c.link.daysToKeepNetmail < age) && !c.link.killAllNetmail) {
      continue;
    }
    bool killed = true;  // or would be, in a nokill run
    if (!nokill) {
      const std::string word =
          c.link.killAllNetmail ? "netmail" : "old netmail";
      run.log.line(2, {"Deleting ", word, " ", path, " (",
                       std::to_string(found.size), ")"});
      const KilledItem item{{}, {}, path, found.size, age};
      if (const HostStatus deleted = run.attic.kill(item, 2); !deleted.ok()) {
        killed = false;
        run.log.failure(2, {"Can't delete ", path}, deleted,
                        Log::Counts::kUnlessMissing);
        DirEntry still;
        if (lookUpFile(run.host, path, still)) {
          continue;  // not killed: the next run tries again
        }
      }
    }
    if (killed) {
      ++run.tally.current().killedFiles;
      run.tally.current().killedBytes += found.size;
    }
    run.killReport.enter(found.name, found.size, age, std::nullopt);
  }
}

void cleanFlowFile(FlowCleaning& c, std::size_t slotIndex) {
  RunState& run = c.run;
  const bool isBoxList = slotIndex >= kFlowFileSlots;
  if (isBoxList && !c.paths.boxListed[slotIndex - kFlowFileSlots]) {
    return;  // an empty box has no list
  }
  const std::string built =
      flowFileName(c.paths.flowTemplate, kFlowSlots[slotIndex]);
  DirEntry found;
  if (!c.cache.lookUp(run.host, built, found) || found.size == 0) {
    return;
  }
  // The name as it is on disk, in its own case.
  const std::string path = linkDirectory(built, run.profile.separator) +
                           run.profile.separator + found.name;
  // The text the detection pass held, else the file itself.
  const std::string* text = c.cache.text(built);
  OwnedFile in;
  if (text == nullptr && !(in = OwnedFile(run.host.openFile(path, "r").file))) {
    return;
  }
  run.log.line(
      1, {run.settings.yes(Keyword::kNoKillMode) ? "Processing " : "Cleaning ",
          isBoxList ? "box " : "file ",
          isBoxList ? c.paths.boxes[slotIndex - kFlowFileSlots] : path});
  const std::string copyPath = copyPathOf(path, 2);
  RebuiltFile out(run.host, copyPath, path, text);
  // A run that kills makes its copy before it deletes anything, so that it
  // never kills files it then cannot take off the list.
  if (!run.settings.yes(Keyword::kNoKillMode) && !out.createCopy()) {
    run.log.failure(1, {"Can't create temp file ", copyPath},
                    creationFailure(out.copyFailure()));
    return;
  }
  const std::size_t bound = longestEntryLine(run.profile);
  LineReader lines =
      text ? LineReader(*text, bound) : LineReader(in.get(), bound);
  SlotCleaner cleaner(c, lines, out, isBoxList ? std::string() : path);
  cleaner.run();
  in.reset();
  if (lines.failed()) {
    // The copy lacks what could not be read: the flow file stays whole.
    run.log.failure(1, {"Error reading ", path}, systemReason());
    std::ignore = out.discard();
    if (isBoxList) {
      std::ignore = run.host.deleteFile(path);
    }
    return;
  }
  if (isBoxList) {
    // The list was temporary; its files were deleted or kept above.
    std::ignore = out.discard();
    std::ignore = run.host.deleteFile(path);
    return;
  }
  finishFlowFile(run, out, cleaner, copyPath, path);
}

}  // namespace ostrel
