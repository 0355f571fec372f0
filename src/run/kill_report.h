#pragma once

// The kill report (KILLEDINFO): a block per cleaned link listing every item
// killed, with totals; and the killed record, the same lines for a link to
// be notified of what it lost.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "config/control_error.h"
#include "config/settings.h"
#include "log/log.h"
#include "platform/host.h"
#include "run/report_file.h"

namespace ostrel {

// What was killed from the link being cleaned, as the report counts it.
struct KillTally {
  std::int64_t bytes = 0;  // 64 bits: big bundles add up
  std::int32_t oldestDays = 0;
};

class KillReport {
 public:
  KillReport(Host& host, const Settings& settings, Log& log)
      : host_(host), settings_(settings), log_(log) {}
  ~KillReport();
  KillReport(const KillReport&) = delete;
  KillReport& operator=(const KillReport&) = delete;

  // Creates KILLEDINFO when it is set, or says why it cannot; a failure is
  // fatal at start-up.
  HostStatus open();
  // Closes KILLEDINFO, and removes it when it holds fewer than 3 bytes.
  void close();

  // Where the killed record is written ("killed.$$$" by default).
  void setRecordPath(std::string path) { recordPath_ = std::move(path); }
  const std::string& recordPath() const { return recordPath_; }

  // Before a link is cleaned: the block's header when it left old mail
  // (`anythingOld`), and the killed record when it is to be notified.
  void beginLink(const LinkEntry& link, bool anythingOld);
  // Enters one killed item; `ticPath` names the TIC of a file echo. Returns
  // the bytes accounted for the item (nothing without KILLEDINFO).
  std::int64_t enter(const std::string& name, std::uint32_t size,
                     std::int32_t age,
                     const std::optional<std::string>& ticPath);
  // Takes `bytes` entered with an item back out of the link's tally: the
  // TIC of a killed file echo that could not be deleted.
  void takeBack(std::int64_t bytes) { tally_.bytes -= bytes; }
  // After the link was cleaned: the totals. True when a killed record was
  // written and something was killed: it is then to be sent, and
  // removeRecord() called after.
  bool writeTotals(bool anythingOld);
  void removeRecord();
  // After a link whose work broke off: its killed record, made or begun,
  // goes unsent. Its block still lists what was killed (writeBlock).
  void abandonLink();
  // After every link: a block in which something was killed reaches
  // KILLEDINFO, any other is dropped; the tally starts again.
  void writeBlock();

  const KillTally& tally() const { return tally_; }
  // What of the current link's block is held so far.
  const std::string& heldBlock() const { return block_; }

 private:
  void writeRecord(std::string_view text);
  // Adds `text` to the current link's block.
  void hold(std::string_view text);

  Host& host_;
  const Settings& settings_;
  Log& log_;
  ReportStream file_;  // KILLEDINFO, open during the link loop
  long written_ = 0;
  // The current link's block, held until the link is done so that a block
  // in which nothing was killed never reaches the file; once something was,
  // a big block is written as it grows.
  std::string block_;
  bool blockOpen_ = false;
  KillTally tally_;
  ReportStream record_;
  std::string recordPath_ = "killed.$$$";
};

}  // namespace ostrel
