#include "run/run_summary.h"

#include <iterator>

#include "base/json_text.h"
#include "io/replace_file.h"

namespace ostrel {

namespace {

// "1 file", "2 files".
std::string counted(std::int64_t n, std::string_view one,
                    std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "700 bytes", or "2.3 KiB, 2400 bytes": the exact count stays, for
// scripts; the short one is for the sysop. Tenths are cut, not rounded,
// and no locale decides the decimal point.
std::string bytesText(std::int64_t bytes) {
  const std::string exact = counted(bytes, "byte", "bytes");
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  std::int64_t unit = 1024;
  std::size_t u = 0;
  if (bytes < unit) {
    return exact;
  }
  while (u + 1 < std::size(kUnits) && bytes / unit >= 1024) {
    unit *= 1024;
    ++u;
  }
  const std::int64_t tenths = bytes / unit * 10 + bytes % unit * 10 / unit;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " +
         kUnits[u] + ", " + exact;
}

const char* modeName(RunMode mode) {
  switch (mode) {
    case RunMode::kKill:
      return "kill";
    case RunMode::kNokill:
      return "nokill";
    case RunMode::kPreview:
      return "preview";
  }
  return "kill";
}

const char* logStateName(LogState state) {
  switch (state) {
    case LogState::kNone:
      return "none";
    case LogState::kComplete:
      return "complete";
    case LogState::kIncomplete:
      return "incomplete";
  }
  return "none";
}

// `"name": value` pieces of a JSON object.
void field(std::string& out, std::string_view name, std::int64_t value) {
  appendJsonString(out, name);
  out += ": " + std::to_string(value);
}
void field(std::string& out, std::string_view name, bool value) {
  appendJsonString(out, name);
  out += value ? ": true" : ": false";
}
void textField(std::string& out, std::string_view name, std::string_view text,
               bool nullWhenEmpty = false) {
  appendJsonString(out, name);
  out += ": ";
  if (nullWhenEmpty && text.empty()) {
    out += "null";
  } else {
    appendJsonString(out, text);
  }
}

void appendTotals(std::string& out, const RunOutcome& outcome) {
  const RunTotals totals = totalsOf(outcome.tally);
  out += "  \"totals\": {";
  field(out, "linksScanned", totals.links);
  out += ", ";
  field(out, "linksBusy", totals.busy);
  out += ", ";
  field(out, "killedFiles", totals.killedFiles);
  out += ", ";
  field(out, "killedBytes", totals.killedBytes);
  out += ", ";
  field(out, "cutLines", totals.cutLines);
  out += ", ";
  field(out, "requests", totals.requests);
  out += ", ";
  field(out, "linksPaused", totals.paused);
  out += ", ";
  field(out, "linksUnlinked", totals.unlinked);
  out += ", ";
  field(out, "failures", std::int64_t{outcome.failures});
  out += "},\n";
}

void appendLink(std::string& out, const LinkTally& link) {
  out += "    {";
  textField(out, "address", link.address);
  out += ", ";
  field(out, "busy", link.busy);
  out += ", ";
  field(out, "killedFiles", link.killedFiles);
  out += ", ";
  field(out, "killedBytes", link.killedBytes);
  out += ", ";
  field(out, "cutLines", link.cutLines);
  out += ", ";
  field(out, "requests", link.requests);
  out += ", ";
  field(out, "paused", link.paused);
  out += ", ";
  field(out, "unlinked", link.unlinked);
  out += ", ";
  field(out, "failures", std::int64_t{link.failures});
  out += "}";
}

// The link whose work met the run's failure number `index`, or none.
const LinkTally* linkOfFailure(const RunTally& tally, int index) {
  for (const LinkTally& link : tally.links) {
    if (index >= link.firstFailure &&
        index < link.firstFailure + link.failures) {
      return &link;
    }
  }
  return nullptr;
}

void appendFailures(std::string& out, const RunOutcome& outcome) {
  out += "  \"failures\": [";
  const std::vector<FailureRecord>& records = outcome.failureRecords;
  for (std::size_t i = 0; i < records.size(); ++i) {
    out += i == 0 ? "\n    {" : ",\n    {";
    const LinkTally* link = linkOfFailure(outcome.tally, static_cast<int>(i));
    textField(out, "link", link ? link->address : std::string(), true);
    out += ", ";
    textField(out, "line", records[i].line);
    out += ", ";
    textField(out, "reason", records[i].reason, true);
    out += "}";
  }
  out += records.empty() ? "],\n" : "\n  ],\n";
  const auto omitted = static_cast<std::int64_t>(outcome.failures) -
                       static_cast<std::int64_t>(records.size());
  out += "  ";
  field(out, "failuresOmitted", omitted > 0 ? omitted : 0);
  out += "\n";
}

void appendRun(std::string& out, const RunOutcome& outcome) {
  out += "  ";
  field(out, "schema", std::int64_t{kStatusSchemaVersion});
  out += ",\n  ";
  textField(out, "version", outcome.version);
  out += ",\n  ";
  textField(out, "controlFile", outcome.controlFile);
  out += ",\n  ";
  textField(out, "mode", modeName(outcome.mode));
  out += ",\n  ";
  field(out, "start", outcome.start);
  out += ",\n  ";
  textField(out, "startUtc", utcTimeText(outcome.start));
  out += ",\n  ";
  field(out, "end", outcome.end);
  out += ",\n  ";
  textField(out, "endUtc", utcTimeText(outcome.end));
  out += ",\n  ";
  field(out, "exitStatus", std::int64_t{outcome.exitStatus});
  out += ",\n  \"signal\": ";
  out += outcome.signal == 0 ? "null" : std::to_string(outcome.signal);
  out += ",\n  ";
  textField(out, "fatal", outcome.fatal, true);
  out += ",\n  ";
  textField(out, "log", logStateName(outcome.log));
  out += ",\n";
}

}  // namespace

RunTotals totalsOf(const RunTally& tally) {
  RunTotals totals;
  for (const LinkTally& link : tally.links) {
    ++totals.links;
    totals.busy += link.busy ? 1 : 0;
    totals.killedFiles += link.killedFiles;
    totals.killedBytes += link.killedBytes;
    totals.cutLines += link.cutLines;
    totals.requests += link.requests;
    totals.paused += link.paused ? 1 : 0;
    totals.unlinked += link.unlinked ? 1 : 0;
  }
  return totals;
}

std::string summaryLine(const RunTally& tally, int failures, RunMode mode) {
  const RunTotals t = totalsOf(tally);
  const bool done = mode == RunMode::kKill;
  const std::string would = done ? "" : "would be ";
  std::string line =
      done ? "Summary: " : "Summary (" + std::string(modeName(mode)) + "): ";
  line += counted(t.links, "link", "links") + " scanned (" +
          std::to_string(t.busy) + " busy), ";
  line += counted(t.killedFiles, "file ", "files ") + would + "killed (" +
          bytesText(t.killedBytes) + "), ";
  line += counted(t.cutLines, "line ", "lines ") + would + "cut, ";
  line += counted(t.requests, "request", "requests") + " sent (" +
          counted(t.paused, "link", "links") + " paused, " +
          std::to_string(t.unlinked) + " unlinked), ";
  line += counted(failures, "failure", "failures");
  return line;
}

std::string statusJson(const RunOutcome& outcome) {
  std::string out = "{\n";
  appendRun(out, outcome);
  appendTotals(out, outcome);
  out += "  \"links\": [";
  for (std::size_t i = 0; i < outcome.tally.links.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    appendLink(out, outcome.tally.links[i]);
  }
  out += outcome.tally.links.empty() ? "],\n" : "\n  ],\n";
  appendFailures(out, outcome);
  out += "}\n";
  return out;
}

std::string writeStatusFile(Host& host, const std::string& path,
                            std::string_view text, bool holdsLock) {
  Log said(host);  // attached to nothing: it keeps what failed
  const std::string copyPath = copyPathOf(path, holdsLock ? 1 : 2);
  if (replaceWhole(host, said, copyPath, path, text,
                   holdsLock ? LeftCopy::kRemove : LeftCopy::kKeep)) {
    return {};
  }
  if (said.failureRecords().empty()) {
    return "Can't write " + path;
  }
  const FailureRecord& failed = said.failureRecords().front();
  return failed.line + (failed.reason.empty() ? "" : ": " + failed.reason);
}

}  // namespace ostrel
