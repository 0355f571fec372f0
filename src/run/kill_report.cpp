#include "run/kill_report.h"

#include <tuple>

#include "config/text.h"
#include "io/replace_file.h"
#include "run/file_echo.h"
#include "run/flow_clean.h"
#include "run/flow_entry.h"
#include "run/notices.h"

namespace ostrel {

namespace {

constexpr std::size_t kDescriptionWidth = 75;

bool anythingOld(const LinkScanResult& r) {
  return r.oldEchoFound || r.oldTicFound || r.oldNetmailFound;
}

// The killed record is the notice's body: CR LF whatever the platform.
void writeRecord(RunState& run, std::string_view text) {
  if (run.killedRecord == nullptr) {
    return;
  }
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') {
      crlf += '\r';
    }
    crlf += c;
  }
  writeText(run.killedRecord, crlf);
}

// Up to `limit` description lines of the kind `keyword` ("ldesc " or
// "desc "), each indented by four blanks and cut to 75 characters.
int ticDescriptions(std::string_view tic, std::string_view keyword, int limit,
                    std::string& out) {
  LineReader lines(tic);
  int written = 0;
  std::string line;
  while (written < limit && lines.next(line)) {
    if (line.size() > keyword.size() &&
        equalsNoCase(line.substr(0, keyword.size()), keyword)) {
      out += "    " + line.substr(keyword.size(), kDescriptionWidth) + "\n";
      ++written;
    }
  }
  return written;
}

}  // namespace

std::int64_t writeKillEntry(RunState& run, LinkEntry& link,
                            const std::string& name, std::uint32_t size,
                            std::int32_t age,
                            const std::optional<std::string>& ticPath) {
  const Settings& settings = run.settings;
  if (link.oldestKilledDays < age) {
    link.oldestKilledDays = age;
  }
  std::string text = " " + name;
  if (text.size() < 14) {
    text.resize(14, ' ');
  }
  text += "(";
  if (age != 0) {
    text += (age < 10 ? " " : "") + std::to_string(age) + " days, ";
  }
  text += std::to_string(size) + " bytes)";
  std::int64_t bytes = size;
  bool descriptionWritten = false;
  std::FILE* tic = ticPath ? run.host.openFile(*ticPath, "rb") : nullptr;
  if (tic != nullptr) {
    const std::string ticText = readTicText(tic);
    LineReader lines(ticText);
    if (const std::optional<std::string> area =
            ticKeywordValue(lines, "Area ")) {
      text += " from " + *area;
    }
    if (settings.showDescLines > 0 &&
        (!settings.yes(Keyword::kNoKillMode) ||
         settings.yes(Keyword::kShowDescNoKill))) {
      text += "\n";
      descriptionWritten =
          ticDescriptions(ticText, "ldesc ", settings.showDescLines, text) >
              0 ||
          ticDescriptions(ticText, "desc ", settings.showDescLines, text) > 0;
    }
    std::fseek(tic, 0, SEEK_END);
    const long ticSize = std::ftell(tic);
    bytes += ticSize > 0 ? ticSize : 0;
    std::fclose(tic);
  }
  if (!descriptionWritten) {
    text += "\n";
  }
  run.killBlock += text;
  writeRecord(run, text);
  return bytes;
}

void openLinkReports(FlowCleaning& c) {
  RunState& run = c.run;
  const Settings& settings = run.settings;
  const bool nokill = settings.yes(Keyword::kNoKillMode);
  if (settings.killedInfoSet && anythingOld(c.result)) {
    const bool bold = settings.yes(Keyword::kUseBold);
    const char* words = nokill ? "must be kill" : "were killed";
    run.killBlock = run.killReportLength > 0 ? "\n" : "";
    run.killBlock +=
        bold ? "*Files for* _" + c.link.addressText + "_ *" + words + "*:\n"
             : "Files for " + c.link.addressText + " " + words + ":\n";
    run.killBlockOpen = true;
  }
  if (!nokill && c.link.notifyLink) {
    // A stale record of an earlier run is emptied here, never sent.
    run.killedRecord = createFresh(run.host, run.killedRecordPath, "wb");
    if (run.killedRecord == nullptr) {
      // The link will not hear what it lost: say why.
      run.log.line(1, {"Can't open ", run.killedRecordPath});
    }
  }
}

void closeLinkReports(FlowCleaning& c) {
  RunState& run = c.run;
  LinkEntry& link = c.link;
  const Settings& settings = run.settings;
  if (settings.killedInfoSet && settings.yes(Keyword::kShowTotal) &&
      anythingOld(c.result)) {
    const std::string total = "Total " + std::to_string(link.killedBytes) +
                              " bytes, oldest file " +
                              std::to_string(link.oldestKilledDays) + " days";
    const bool bold = settings.yes(Keyword::kUseBold);
    run.killBlock += (bold ? "*" + total + "*" : total) + "\n";
    writeRecord(run, total + "\n");
  }
  if (run.killedRecord == nullptr) {
    return;
  }
  std::fclose(run.killedRecord);
  run.killedRecord = nullptr;
  if (link.killedBytes != 0) {
    sendKilledFilesNotice(run, link, run.killedRecordPath);
  }
  std::ignore = run.host.deleteFile(run.killedRecordPath);
}

void rollBackKillReport(RunState& run, LinkEntry& link) {
  if (!run.killBlockOpen) {
    return;
  }
  // A block in which nothing was killed never reaches the report.
  if (link.killedBytes != 0 && run.killedInfo != nullptr) {
    writeText(run.killedInfo, run.killBlock);
    run.killReportLength += static_cast<long>(run.killBlock.size());
  }
  run.killBlock.clear();
  run.killBlockOpen = false;
}

}  // namespace ostrel
