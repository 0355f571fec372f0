#pragma once

// The attic (ATTIC <directory> <days>): a kill moves what it would delete
// into <attic>/<day>/<link>/ instead, where a journal says, for each
// killed item, the flow file and line it came from, where the file was,
// its name in the attic, its size and its age, so that a restore can put
// it all back. The journal's record is on the disk before its file moves:
// a file is in its place with its line, or in the attic with its record.
// A file the attic cannot take is deleted as without an attic, and said.
// Without ATTIC, or in a run that kills nothing, every kill deletes as it
// always did. Day directories expire after the attic's days.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "fido/address.h"
#include "log/log.h"
#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

// One killed item as the journal records it.
struct KilledItem {
  std::string flowFile;  // where its line was; empty: none (netmail, a box)
  std::string line;      // that line as it stood, byte for byte
  std::string path;      // the file; empty for a line cut without a file
  std::uint32_t size = 0;
  std::int32_t age = 0;
};

// A journal record read back. `atticName` is a plain name in the link's
// day directory, never a path.
struct JournalRecord {
  bool cut = false;  // a line cut alone: there is no file
  KilledItem item;
  std::string atticName;
};

// The journal's text for `record`, one line with its line end; and the
// records of a journal's text (a line that is not one is skipped, and
// counted in `bad`; a restore's marks are no records and no bad lines).
std::string journalLine(const JournalRecord& record);
std::vector<JournalRecord> readJournal(std::string_view text,
                                       std::size_t* bad = nullptr);

// The mark a restore appends to the journal for a record it put back:
// "restored " and the record's own text. A record with such a mark after
// it is done; a line cut alone has no file whose absence could say so.
std::string restoredLine(const JournalRecord& record);
// The records of a journal's text that no later mark says were put back,
// in their order (bad lines as readJournal counts them).
std::vector<JournalRecord> pendingRecords(std::string_view text,
                                          std::size_t* bad = nullptr);

// A pause or unlink request a run sent for a link, kept beside its kills
// (the link's "requests" file) so that a restore can say what to ask of
// the area manager to take it back.
struct RequestNote {
  bool unlink = false;
  std::string category;  // "echoes" or "fileechoes"
  std::string robot;     // the area manager's name
  std::string command;   // what the request said to it
};
std::string requestLine(const RequestNote& note);
// The notes of a requests file's text; lines that are none are skipped.
std::vector<RequestNote> readRequests(std::string_view text);

// The names a link's directory and the day's journal and requests files
// have in the attic.
inline constexpr std::string_view kJournalName = "journal";
inline constexpr std::string_view kRequestsName = "requests";
// True for those names, in any case: no killed file is kept under one.
bool isAtticOwnName(std::string_view name);

// The day directory's name for a date ("20270105"), and the date a name
// stands for as a day number; nothing for another name.
std::string atticDayName(int year, int month, int day);
std::optional<std::int32_t> atticDayNumber(std::string_view name);

// A link's directory below the day, as a relative path with the build's
// separator: "002/01cf0034" for 2:463/52, "002/01cf0044.pnt/0000000a" for
// 2:463/68.10. Each level is a name every build can hold.
std::string atticLinkPath(const BuildProfile& profile,
                          const FtnAddress& address);
// The number a level of such a path stands for: exactly `digits` hex
// digits, in any case; nothing for another name.
std::optional<std::uint32_t> atticHexName(std::string_view name,
                                          std::size_t digits);

class Attic {
 public:
  Attic(Host& host, const BuildProfile& profile, const Settings& settings,
        Log& log)
      : host_(host), profile_(profile), settings_(settings), log_(log) {}
  Attic(const Attic&) = delete;
  Attic& operator=(const Attic&) = delete;
  ~Attic() { closeJournal(); }

  // A run that kills and keeps what it kills.
  bool enabled() const;
  // The day the run's kills go under, taken once at the start.
  void startRun(const LocalTime& now);
  void beginLink(const LinkEntry& link);
  void endLink();

  // The kill of `item`'s file: moved into the attic, or deleted. The
  // result is the deletion's, as deleteFile gives it: ok when the file is
  // gone from its place. `level` is the level of the line that said the
  // kill; the attic's own lines go one deeper.
  HostStatus kill(const KilledItem& item, int level);
  // A line cut without a file, for the journal.
  void recordCut(const KilledItem& item);
  // Moves the file at `path` (a report of the run, a notice's record) into
  // the link's directory, or the day's when no link is open, as `name`;
  // false when it stays where it is.
  bool keep(const std::string& path, const std::string& name);
  // Copies the file at `path` into the day's directory as `name`.
  void keepCopy(const std::string& path, const std::string& name);
  // Removes the day directories older than the attic's days.
  void expire(std::int32_t today);
  // Notes a request the run sent for `link` in the link's "requests" file
  // (made as the journal is), whether or not the link's journal is open.
  void noteRequest(const LinkEntry& link, const RequestNote& note);

 private:
  std::string root() const;
  std::string dayDirectory() const;
  std::string linkDirectoryOf(const FtnAddress& address) const;
  bool ensureDirectory(const std::string& dir);
  bool openJournal();
  void closeJournal();
  HostStatus writeRecord(const JournalRecord& record, bool sync);
  std::string freeName(const std::string& dir, const std::string& name);
  HostStatus takeOrDelete(const KilledItem& item, int level);
  void removeTree(const std::string& dir, int depth);

  Host& host_;
  const BuildProfile& profile_;
  const Settings& settings_;
  Log& log_;
  std::string day_;
  std::string linkDir_;       // the open link's directory; empty: none
  bool linkDirMade_ = false;  // the open link's directory is there
  std::FILE* journal_ = nullptr;
  bool journalFailed_ = false;
};

}  // namespace ostrel
