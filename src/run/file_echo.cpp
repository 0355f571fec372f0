#include "run/file_echo.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/reason.h"
#include "base/stream.h"
#include "io/replace_file.h"
#include "platform/wildcard.h"
#include "run/flow_entry.h"

namespace ostrel {

namespace {

bool endsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         equalsNoCase(text.substr(text.size() - tail.size()), tail);
}

// A record's last three characters follow a dot: the ordering, unlike the
// cleaning, wants a real extension.
bool dottedExtension(std::string_view record) {
  return record.size() >= 4 && record[record.size() - 4] == '.';
}

std::string baseName(const std::string& entry, char separator) {
  const std::size_t cut = entry.rfind(separator);
  return cut == std::string::npos ? entry : entry.substr(cut + 1);
}

}  // namespace

std::optional<std::string> ticKeywordValue(LineReader& lines,
                                           std::string_view keyword) {
  std::string line;
  while (lines.next(line)) {
    if (line.size() >= keyword.size() &&
        equalsNoCase(line.substr(0, keyword.size()), keyword)) {
      std::size_t pos = keyword.size();
      while (pos < line.size() &&
             (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) {
        ++pos;
      }
      return line.substr(pos);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ticFileValue(Host& host, const std::string& ticPath,
                                        HostStatus* unreadable) {
  // The "File " line is near the top: the start of the TIC mostly holds
  // it. Only its complete lines count, as it may end inside one.
  constexpr std::size_t kTicStart = 4096;
  ReadText read = host.readFileStart(ticPath, kTicStart);
  if (!read.text) {
    if (unreadable != nullptr) {
      *unreadable = std::move(read.status);
    }
    return std::nullopt;
  }
  const std::optional<std::string>& start = read.text;
  const std::size_t end = start->rfind('\n');
  if (end != std::string::npos) {
    LineReader lines(std::string_view(*start).substr(0, end + 1));
    if (std::optional<std::string> value = ticKeywordValue(lines, "File ")) {
      return value;
    }
  }
  const std::optional<std::string> text =
      host.readFileStart(ticPath, kTicBytes).text;
  if (!text) {
    return std::nullopt;
  }
  LineReader lines(*text);
  return ticKeywordValue(lines, "File ");
}

bool ticMatchesFile(Host& host, const std::string& fileName,
                    const std::string& ticPath, HostStatus* unreadable) {
  const std::optional<std::string> value =
      ticFileValue(host, ticPath, unreadable);
  return value && host.nameCase().equal(*value, fileName);
}

namespace {

// The order flowFileOrder makes, built pass by pass.
class Ordering {
 public:
  explicit Ordering(std::size_t size) : written_(size, false) {
    order_.reserve(size);
  }
  void emit(std::size_t i) {
    order_.push_back(i);
    written_[i] = true;
  }
  bool written(std::size_t i) const { return written_[i]; }
  std::vector<std::size_t> take() { return std::move(order_); }

 private:
  std::vector<std::size_t> order_;
  std::vector<bool> written_;
};

// Files that a TIC may claim, by folded name, in record order: each TIC is
// read once and finds its file without a search through all records. A
// name leads to its first record, and each record to the next of the same
// name: a few words a record, where a queue per name costs hundreds of
// bytes.
class FilesByName {
 public:
  FilesByName(const NameCase& nameCase, char separator,
              const std::vector<std::string>& records, const Ordering& ordering)
      : nameCase_(nameCase), nextOfName_(records.size(), kNone) {
    for (std::size_t i = records.size(); i-- > 0;) {
      if (!ordering.written(i) && !isTicExtension(entryExtension(records[i]))) {
        std::string copy = records[i];
        stripAllPrefixes(copy);
        std::size_t& first =
            byName_
                .try_emplace(nameCase_.fold(baseName(copy, separator)), kNone)
                .first->second;
        nextOfName_[i] = first;
        first = i;
      }
    }
  }

  // The first record of a file called `name` not yet written, taken from
  // the candidates; nothing when there is none.
  std::optional<std::size_t> take(const std::string& name,
                                  const Ordering& ordering) {
    const auto candidates = byName_.find(nameCase_.fold(name));
    if (candidates == byName_.end()) {
      return std::nullopt;
    }
    std::size_t& first = candidates->second;
    while (first != kNone && ordering.written(first)) {
      first = nextOfName_[first];
    }
    if (first == kNone) {
      return std::nullopt;
    }
    const std::size_t file = first;
    first = nextOfName_[file];
    return file;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const NameCase& nameCase_;
  std::unordered_map<std::u16string, std::size_t> byName_;
  std::vector<std::size_t> nextOfName_;
};

// Each TIC not yet written with the file it names, the file first.
void pairTicsWithFiles(Host& host, char separator,
                       const std::vector<std::string>& records,
                       Ordering& ordering) {
  FilesByName files(host.nameCase(), separator, records, ordering);
  for (std::size_t t = 0; t < records.size(); ++t) {
    if (ordering.written(t) || !dottedExtension(records[t]) ||
        !isTicExtension(entryExtension(records[t]))) {
      continue;
    }
    std::string tic = records[t];
    stripAllPrefixes(tic);
    const std::optional<std::string> value = ticFileValue(host, tic);
    if (!value) {
      continue;
    }
    if (const std::optional<std::size_t> file = files.take(*value, ordering)) {
      ordering.emit(*file);
      ordering.emit(t);
    }
  }
}

}  // namespace

std::vector<std::size_t> flowFileOrder(
    Host& host, char separator, const std::vector<std::string>& records) {
  Ordering ordering(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (endsWithNoCase(records[i], ".pkt")) {
      ordering.emit(i);
    }
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!ordering.written(i) && dottedExtension(records[i]) &&
        isEchomailBundle(entryExtension(records[i]))) {
      ordering.emit(i);
    }
  }
  pairTicsWithFiles(host, separator, records, ordering);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!ordering.written(i)) {
      ordering.emit(i);
    }
  }
  return ordering.take();
}

void FlowOrderWatch::see(std::string_view record) {
  // The pass of flowFileOrder that writes the record.
  int pass = 2;
  if (endsWithNoCase(record, ".pkt")) {
    pass = 0;
  } else if (dottedExtension(record)) {
    const std::string_view extension = entryExtension(record);
    if (isEchomailBundle(extension)) {
      pass = 1;
    } else if (isTicExtension(extension)) {
      keeps_ = false;
    }
  }
  keeps_ = keeps_ && pass >= lastPass_;
  lastPass_ = std::max(lastPass_, pass);
}

void OrderedRecordWriter::add(std::string record) {
  watch_.see(record);
  if (passedOn_) {
    write(record);
    return;
  }
  heldBytes_ += record.size();
  if (held_.size() == kMaxOrderedEntries || heldBytes_ > kMaxOrderedBytes) {
    // Too many to order: what is held goes out in its order, and so does
    // the rest.
    passedOn_ = true;
    for (const std::string& before : held_) {
      write(before);
    }
    std::vector<std::string>().swap(held_);
    write(record);
    return;
  }
  held_.push_back(std::move(record));
}

bool OrderedRecordWriter::finish() {
  if (!held_.empty()) {
    for (const std::size_t i : flowFileOrder(host_, separator_, held_)) {
      write(held_[i]);
    }
    std::vector<std::string>().swap(held_);
  }
  return written_;
}

void OrderedRecordWriter::write(std::string_view record) {
  written_ = writeText(out_, record) && writeText(out_, "\n") && written_;
}

namespace {

enum class Records { kRead, kUnreadable, kLeftInOrder };

// The non-empty lines of the flow file at `path`. kUnreadable: it cannot be
// read to its end (a read error is logged). kLeftInOrder: it holds more
// than the ordering takes, or a line that names no file (logged).
Records readFlowRecords(RunState& run, const std::string& path,
                        std::size_t count, std::vector<std::string>& records) {
  const OwnedFile in(run.host.openFile(path, "r").file);
  if (!in) {
    return Records::kUnreadable;
  }
  records.reserve(std::min(count, kMaxOrderedEntries));
  std::string line;
  std::size_t bytes = 0;
  // Every line is read, whatever the count said: a line added since the
  // count was taken must not be lost by the rewrite.
  LineReader lines(in.get(), longestEntryLine(run.profile));
  while (lines.next(line)) {
    if (lines.isLong()) {
      // Its place would have to be copied from the file in the new order.
      run.log.line(1, {"Line too long to sort, left in its order: ", path});
      return Records::kLeftInOrder;
    }
    if (line.empty()) {
      continue;
    }
    bytes += line.size();
    if (records.size() == kMaxOrderedEntries || bytes > kMaxOrderedBytes) {
      run.log.line(1, {"Too big to sort, left in its order: ", path});
      return Records::kLeftInOrder;
    }
    records.push_back(line);
  }
  if (lines.failed()) {
    // A rewrite would drop what could not be read.
    run.log.failure(1, {"Error reading ", path}, systemReason());
    return Records::kUnreadable;
  }
  return Records::kRead;
}

}  // namespace

std::optional<std::string> orderedFlowText(RunState& run,
                                           const std::string& path,
                                           std::size_t count) {
  std::vector<std::string> records;
  if (readFlowRecords(run, path, count, records) != Records::kRead) {
    return std::nullopt;
  }
  std::string text;
  for (const std::size_t i :
       flowFileOrder(run.host, run.profile.separator, records)) {
    text.append(records[i]).append("\n");
  }
  return text;
}

int orderFlowFile(RunState& run, const std::string& path, std::size_t count) {
  if (count == 0) {
    return 2;
  }
  std::vector<std::string> records;
  switch (readFlowRecords(run, path, count, records)) {
    case Records::kRead:
      break;
    case Records::kUnreadable:
      return 1;
    case Records::kLeftInOrder:
      return 3;
  }
  if (records.empty()) {
    return 2;  // blank lines only: nothing to order
  }
  const std::string copyPath = copyPathOf(path, 1);
  // A flow file already in order stays as it is.
  RebuiltFile out(run.host, copyPath, path);
  for (const std::size_t i :
       flowFileOrder(run.host, run.profile.separator, records)) {
    out.write(records[i]);
    out.write("\n");
  }
  switch (out.commit(run.log)) {
    case RebuiltFile::Result::kUnchanged:
    case RebuiltFile::Result::kReplaced:
      return 0;
    case RebuiltFile::Result::kNoCopy:
      run.log.failure(1, {"Can't open ", copyPath},
                      creationFailure(out.copyFailure()));
      return 1;
    case RebuiltFile::Result::kFailed:
      break;
  }
  return 1;
}

}  // namespace ostrel
