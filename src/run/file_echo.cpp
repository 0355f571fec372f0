#include "run/file_echo.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "config/text.h"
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
                                        bool* unreadable) {
  // The "File " line is near the top: the start of the TIC mostly holds
  // it. Only its complete lines count, as it may end inside one.
  constexpr std::size_t kTicStart = 4096;
  const std::optional<std::string> start =
      host.readFileStart(ticPath, kTicStart);
  if (!start) {
    if (unreadable != nullptr) {
      *unreadable = true;
    }
    return std::nullopt;
  }
  const std::size_t end = start->rfind('\n');
  if (end != std::string::npos) {
    LineReader lines(std::string_view(*start).substr(0, end + 1));
    if (std::optional<std::string> value = ticKeywordValue(lines, "File ")) {
      return value;
    }
  }
  const std::optional<std::string> text =
      host.readFileStart(ticPath, kTicBytes);
  if (!text) {
    return std::nullopt;
  }
  LineReader lines(*text);
  return ticKeywordValue(lines, "File ");
}

bool ticMatchesFile(Host& host, const std::string& fileName,
                    const std::string& ticPath, bool* unreadable) {
  const std::optional<std::string> value =
      ticFileValue(host, ticPath, unreadable);
  return value && host.nameCase().equal(*value, fileName);
}

std::vector<std::size_t> flowFileOrder(
    Host& host, char separator, const std::vector<std::string>& records) {
  std::vector<std::size_t> order;
  order.reserve(records.size());
  std::vector<bool> written(records.size(), false);
  const auto emit = [&](std::size_t i) {
    order.push_back(i);
    written[i] = true;
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (endsWithNoCase(records[i], ".pkt")) {
      emit(i);
    }
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!written[i] && dottedExtension(records[i]) &&
        isEchomailBundle(entryExtension(records[i]))) {
      emit(i);
    }
  }
  // Files that a TIC may claim, by folded name, in record order: each TIC is
  // read once and finds its file without a search through all records.
  const NameCase& nameCase = host.nameCase();
  std::unordered_map<std::u16string, std::deque<std::size_t>> byName;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!written[i] && !isTicExtension(entryExtension(records[i]))) {
      std::string copy = records[i];
      stripAllPrefixes(copy);
      byName[nameCase.fold(baseName(copy, separator))].push_back(i);
    }
  }
  for (std::size_t t = 0; t < records.size(); ++t) {
    if (written[t] || !dottedExtension(records[t]) ||
        !isTicExtension(entryExtension(records[t]))) {
      continue;
    }
    std::string tic = records[t];
    stripAllPrefixes(tic);
    const std::optional<std::string> value = ticFileValue(host, tic);
    if (!value) {
      continue;
    }
    const auto candidates = byName.find(nameCase.fold(*value));
    if (candidates == byName.end()) {
      continue;
    }
    std::deque<std::size_t>& queue = candidates->second;
    while (!queue.empty() && written[queue.front()]) {
      queue.pop_front();
    }
    if (!queue.empty()) {
      emit(queue.front());
      queue.pop_front();
      emit(t);
    }
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!written[i]) {
      emit(i);
    }
  }
  return order;
}

namespace {

// The non-empty lines of the flow file at `path`; false when it cannot be
// read to its end (a read error is logged).
bool readFlowRecords(RunState& run, const std::string& path, std::size_t count,
                     std::vector<std::string>& records) {
  std::FILE* in = run.host.openFile(path, "r");
  if (in == nullptr) {
    return false;
  }
  records.reserve(count);
  std::string line;
  // Every line is read, whatever the count said: a line added since the
  // count was taken must not be lost by the rewrite.
  LineReader lines(in);
  while (lines.next(line)) {
    if (!line.empty()) {
      records.push_back(line);
    }
  }
  const bool failed = lines.failed();
  std::fclose(in);
  if (failed) {
    // A rewrite would drop what could not be read.
    run.log.line(1, {"Error reading ", path});
  }
  return !failed;
}

}  // namespace

std::optional<std::string> orderedFlowText(RunState& run,
                                           const std::string& path,
                                           std::size_t count) {
  std::vector<std::string> records;
  if (!readFlowRecords(run, path, count, records)) {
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
  if (!readFlowRecords(run, path, count, records)) {
    return 1;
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
      run.log.line(1, {"Can't open ", copyPath});
      return 1;
    case RebuiltFile::Result::kFailed:
      break;
  }
  return 1;
}

}  // namespace ostrel
