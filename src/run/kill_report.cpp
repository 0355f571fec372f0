#include "run/kill_report.h"

#include <cstdio>
#include <string>
#include <tuple>

#include "base/ascii.h"
#include "base/display_text.h"
#include "base/reason.h"
#include "base/stream.h"
#include "io/replace_file.h"
#include "run/file_echo.h"
#include "run/flow_entry.h"
#include "run/report_file.h"

namespace ostrel {

namespace {

constexpr std::size_t kDescriptionWidth = 75;

// Up to `limit` description lines of the kind `keyword` ("ldesc " or
// "desc "), each indented by four blanks and cut to 75 characters, their
// control bytes shown as "?".
int ticDescriptions(std::string_view tic, std::string_view keyword, int limit,
                    std::string& out) {
  LineReader lines(tic);
  int written = 0;
  std::string line;
  while (written < limit && lines.next(line)) {
    if (line.size() > keyword.size() &&
        equalsNoCase(line.substr(0, keyword.size()), keyword)) {
      out += "    " +
             displayText(line.substr(keyword.size(), kDescriptionWidth)) + "\n";
      ++written;
    }
  }
  return written;
}

}  // namespace

KillReport::~KillReport() {
  record_.drop();
  file_.drop();
}

HostStatus KillReport::open() {
  if (!settings_.killedInfoSet) {
    return HostStatus();
  }
  return createReportFile(host_, settings_.text(Keyword::kKilledInfo), file_);
}

void KillReport::close() {
  closeReportFile(host_, log_, settings_.text(Keyword::kKilledInfo), file_);
}

// The killed record is the notice's body: CR LF whatever the platform.
void KillReport::writeRecord(std::string_view text) {
  if (!record_.isOpen()) {
    return;
  }
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') {
      crlf += '\r';
    }
    crlf += c;
  }
  record_.write(crlf);
}

std::int64_t KillReport::enter(const std::string& name, std::uint32_t size,
                               std::int32_t age,
                               const std::optional<std::string>& ticPath) {
  if (!settings_.killedInfoSet) {
    return 0;
  }
  if (tally_.oldestDays < age) {
    tally_.oldestDays = age;
  }
  // The name and the TIC's values come from outside, and the record's bytes
  // become netmail text: a CR there would start a forged kludge line, a NUL
  // would end the message. Their control bytes are shown as "?".
  std::string text = " " + displayText(name);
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
  const OwnedFile tic(ticPath ? host_.openFile(*ticPath, "rb").file : nullptr);
  if (tic) {
    const std::string ticText =
        readStream(tic.get(), kTicBytes).value_or(std::string());
    LineReader lines(ticText);
    if (const std::optional<std::string> area =
            ticKeywordValue(lines, "Area ")) {
      text += " from " + displayText(*area);
    }
    if (settings_.showDescLines > 0 &&
        (!settings_.yes(Keyword::kNoKillMode) ||
         settings_.yes(Keyword::kShowDescNoKill))) {
      text += "\n";
      descriptionWritten =
          ticDescriptions(ticText, "ldesc ", settings_.showDescLines, text) >
              0 ||
          ticDescriptions(ticText, "desc ", settings_.showDescLines, text) > 0;
    }
    std::fseek(tic.get(), 0, SEEK_END);
    const long ticSize = std::ftell(tic.get());
    bytes += ticSize > 0 ? ticSize : 0;
  }
  if (!descriptionWritten) {
    text += "\n";
  }
  tally_.bytes += bytes;
  hold(text);
  writeRecord(text);
  return bytes;
}

void KillReport::hold(std::string_view text) {
  block_ += text;
  // Once something was killed the block is sure to reach KILLEDINFO: a big
  // one goes there as it grows, so that a link that lost a million files
  // is not held line by line.
  constexpr std::size_t kHeldBytes = 64u << 10;
  if (blockOpen_ && tally_.bytes != 0 && file_.isOpen() &&
      block_.size() > kHeldBytes) {
    file_.write(block_);
    written_ += static_cast<long>(block_.size());
    block_.clear();
  }
}

void KillReport::beginLink(const LinkEntry& link, bool anythingOld) {
  const bool nokill = settings_.yes(Keyword::kNoKillMode);
  if (settings_.killedInfoSet && anythingOld) {
    const bool bold = settings_.yes(Keyword::kUseBold);
    const char* words = nokill ? "must be kill" : "were killed";
    block_ = written_ > 0 ? "\n" : "";
    block_ += bold ? "*Files for* _" + link.addressText + "_ *" + words + "*:\n"
                   : "Files for " + link.addressText + " " + words + ":\n";
    blockOpen_ = true;
  }
  if (!nokill && link.notifyLink) {
    // A stale record of an earlier run is emptied here, never sent.
    const OpenedFile made = createFresh(host_, recordPath_, "wb");
    record_.file = made.file;
    record_.lost.clear();
    if (!record_.isOpen()) {
      // The link will not hear what it lost: say why.
      log_.failure(1, {"Can't open ", recordPath_},
                   creationFailure(made.status));
    }
  }
}

bool KillReport::writeTotals(bool anythingOld) {
  if (settings_.killedInfoSet && settings_.yes(Keyword::kShowTotal) &&
      anythingOld) {
    const std::string total = "Total " + std::to_string(tally_.bytes) +
                              " bytes, oldest file " +
                              std::to_string(tally_.oldestDays) + " days";
    const bool bold = settings_.yes(Keyword::kUseBold);
    block_ += (bold ? "*" + total + "*" : total) + "\n";
    writeRecord(total + "\n");
  }
  if (!record_.isOpen()) {
    return false;
  }
  // Half a record would tell the link half of what it lost.
  std::string why;
  const bool closed = closeWritten(record_, why);
  if (!closed) {
    log_.failure(1, {"Error writing ", recordPath_}, why);
    removeRecord();
    return false;
  }
  if (tally_.bytes == 0) {
    removeRecord();
    return false;
  }
  return true;
}

void KillReport::removeRecord() { std::ignore = host_.deleteFile(recordPath_); }

void KillReport::abandonLink() {
  record_.drop();
  if (host_.mightExist(recordPath_)) {
    removeRecord();
  }
}

void KillReport::writeBlock() {
  if (blockOpen_ && tally_.bytes != 0 && file_.isOpen()) {
    file_.write(block_);
    written_ += static_cast<long>(block_.size());
  }
  block_.clear();
  blockOpen_ = false;
  tally_ = KillTally{};
}

}  // namespace ostrel
