#include "run/flow_clean.h"

#include <optional>
#include <tuple>

#include "base/reason.h"
#include "fido/outbound.h"
#include "io/replace_file.h"
#include "platform/dos_time.h"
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

// The item-line operations and the entry loop of one flow file.
class SlotCleaner {
 public:
  SlotCleaner(FlowCleaning& c, LineReader& in, RebuiltFile& out)
      : c_(c),
        run_(c.run),
        log_(c.run.log),
        nokill_(c.run.settings.yes(Keyword::kNoKillMode)),
        in_(in),
        out_(out) {}

  void run();
  bool wroteSomething() const { return wroteSomething_; }

 private:
  void keepEntry(std::string_view word, const Item& item, std::uint32_t size);
  void dropEntry(std::string_view word, const Item& item, std::uint32_t size);
  void killOrKeep(std::string_view word, const Item& item, std::uint32_t size);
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

  FlowCleaning& c_;
  RunState& run_;
  Log& log_;
  const bool nokill_;
  LineReader& in_;
  RebuiltFile& out_;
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

void SlotCleaner::dropEntry(std::string_view word, const Item& item,
                            std::uint32_t size) {
  const std::string sizeText = std::to_string(size);
  LinkTally& tally = run_.tally.current();
  if (!isFilePrefix(item.prefix)) {
    log_.line(2, {"Cutting  ", word, " ", item.entry, " (", sizeText, ")"});
    ++tally.cutLines;
    return;
  }
  log_.line(2, {"Deleting ", word, " ", item.entry, " (", sizeText, ")"});
  c_.cache.forget(item.entry);
  if (run_.host.deleteFile(item.entry) != 0) {
    log_.hostFailure(2, {"Can't delete ", item.entry});
  } else {
    ++tally.killedFiles;
    tally.killedBytes += size;
  }
}

void SlotCleaner::killOrKeep(std::string_view word, const Item& item,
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
  } else {
    dropEntry(word, item, size);
  }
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
    killOrKeep("file", item, found.size);
    reportKilled(found.name, found.size, bundle || tic ? age : 0, std::nullopt);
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
  if (link.killAllEchoes) {
    killOrKeep("echo", item, found.size);
  } else if (!(link.daysToKeepEchoes < age)) {
    keepEntry("fresh echo", item, found.size);
    return;
  } else if (link.noKillEchoes) {
    keepEntry("old echo", item, found.size);
    return;
  } else {
    killOrKeep("old echo", item, found.size);
  }
  reportKilled(found.name, found.size, age, std::nullopt);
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
  bool unreadable = false;
  const bool matches =
      ticMatchesFile(run_.host, found.name, tic.entry, &unreadable);
  if (unreadable) {
    // Not a regular file, or behind a symbolic link: as good as none. A TIC
    // the mailer sent since the look-up is simply gone, not a failure.
    log_.hostFailure(1, {"Can't open ", tic.entry});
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
    killOrKeep(old ? "old file" : "fresh file", file, found.size);
    reportKilled(found.name, found.size, age, tic.entry);
    killOrKeep(old ? "old tic " : "fresh tic ", tic, ticFound.size);
  } else if (old && link.noKillFiles) {
    keepEntry("old file", file, found.size);
    keepEntry("old tic ", tic, ticFound.size);
  } else if (old) {
    killOrKeep("old file", file, found.size);
    reportKilled(found.name, found.size, age, tic.entry);
    killOrKeep("old tic ", tic, ticFound.size);
  } else {
    keepEntry("fresh file", file, found.size);
    keepEntry("fresh tic ", tic, ticFound.size);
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
    if (run.host.deleteFile(path) != 0) {
      run.log.hostFailure(1, {"Can't delete ", path});
    }
    if (!out.discard()) {
      run.log.failure(1, {"Can't delete ", copyPath}, run.host.lastFailure());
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
                    creationFailure(run.host));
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
      killed = run.host.deleteFile(path) == 0;
      if (!killed) {
        run.log.hostFailure(2, {"Can't delete ", path});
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
  if (text == nullptr && !(in = OwnedFile(run.host.openFile(path, "r")))) {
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
                    creationFailure(run.host));
    return;
  }
  const std::size_t bound = longestEntryLine(run.profile);
  LineReader lines =
      text ? LineReader(*text, bound) : LineReader(in.get(), bound);
  SlotCleaner cleaner(c, lines, out);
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
