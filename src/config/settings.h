#pragma once

// The loaded configuration: the simple keywords of the control file as a
// fixed table, the area managers, the link table and the lists. It is built
// once before the log opens and read by every stage of the run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fido/address.h"

namespace ostrel {

// The simple keywords in their fixed table order (the order of the dump).
enum class Keyword : std::size_t {
  kAddress,
  kOutbound,
  kPktDir,
  kLog,
  kShowDesc,
  kReport,
  kKilledInfo,
  kFlag,
  kPasswordLst,
  kBoxes,
  kEchoList,
  kFEchoList,
  kNotifySysop,
  kClearNotExist,
  kClearSent,
  kNoKillMode,
  kShowDescNoKill,
  kShowTotal,
  kSortLinks,
  kStoreEmptyLo,
  kStoreEmptyOut,
  kUseBold,
  kUseTearline,
  kKillLostTics,
  kUseCreaTime,
  kShowConfig,
  kConLog,
  // Keywords the original 27 did not have: the dump shows them only when
  // they are set, so that the dump of a control file without them stays
  // as it was.
  kMaxPause,
  kAttic,
  kStatusFile,
};
constexpr std::size_t kKeywordCount = 30;
// The first of the keywords that came after the original table.
constexpr Keyword kFirstAddedKeyword = Keyword::kMaxPause;

enum class ValueKind { kAddress, kPath, kNumber, kYesNo };

struct KeywordRow {
  std::string_view name;
  ValueKind kind;
};

// The table, indexed by Keyword.
const std::array<KeywordRow, kKeywordCount>& keywordTable();

// Capacity of a value of `kind`, counting the NUL as the file formats do.
constexpr std::size_t kAddressTextCapacity = 24;
constexpr std::size_t kNumberCapacity = 4;
constexpr std::size_t kYesNoCapacity = 4;
// Passwords, area-manager names and commands.
constexpr std::size_t kShortTextCapacity = 25;
// A days field that was not given: no age reaches it.
constexpr std::int32_t kDaysNotGiven = 32767;

// An area manager (AREAFIX or ALLFIX): an empty name means "not given".
struct RobotEntry {
  std::string name;
  std::string pauseCommand;
  std::string unlinkCommand;
  unsigned line = 0;  // of its control-file line; 0: not given
};

// One LINK line, and the run-time fields the cleaning stages update.
struct LinkEntry {
  std::string addressText;
  FtnAddress address;
  FtnAddress fixAddress;
  std::string areafixPassword;
  std::int32_t daysToKeepEchoes = kDaysNotGiven;
  bool killAllEchoes = false;
  std::string allfixPassword;
  std::int32_t daysToKeepFiles = kDaysNotGiven;
  bool killAllFiles = false;
  bool killAll = false;
  std::int32_t daysToKeepNetmail = kDaysNotGiven;
  bool killAllNetmail = false;
  bool notifyLink = false;
  bool unlinkEchoes = false;
  bool unlinkFileEchoes = false;
  bool noKillEchoes = false;
  bool noKillFiles = false;
  bool sortFlowFiles = false;
  bool fixAddressGiven = false;
  bool usePacketPassword = false;
  unsigned line = 0;  // of its LINK line in the control file
};

struct KillDirEntry {
  std::string path;
  std::int32_t days = kDaysNotGiven;
  unsigned line = 0;  // of its control-file line
};

struct KillFileEntry {
  std::string path;
  std::int32_t hours = 0;
  unsigned line = 0;  // of its control-file line
};

struct SuperUser {
  bool given = false;
  FtnAddress address;
  std::string password;
};

struct Settings {
  // Values as written (YES/NO upper-cased), indexed by Keyword; empty = unset.
  std::array<std::string, kKeywordCount> values;
  // For the YES/NO keywords: the value is YES. The command line may force
  // NOKILLMODE and CONLOG on after loading; the texts stay as written.
  std::array<bool, kKeywordCount> flags{};
  // The control-file line each value came from, for the messages that
  // name a place; 0 for a keyword not given.
  std::array<unsigned, kKeywordCount> lines{};

  FtnAddress mainAddress;
  int showDescLines = 0;
  // MAXPAUSE: the most links a run may ask to pause or unlink; none
  // without it.
  std::optional<int> maxPause;
  // ATTIC: where a kill moves what it would delete, and the days a day's
  // directory is kept; none without it.
  struct Attic {
    std::string path;
    int days = 0;
  };
  std::optional<Attic> attic;
  bool reportSet = false;
  bool killedInfoSet = false;
  bool flagSet = false;
  bool boxesSet = false;

  RobotEntry areafix;
  RobotEntry allfix;
  std::vector<FtnAddress> akas;
  SuperUser superUser;
  std::vector<KillDirEntry> killDirs;
  std::vector<KillFileEntry> killFiles;
  std::vector<std::string> noKillFiles;
  std::vector<LinkEntry> links;

  const std::string& text(Keyword k) const {
    return values[static_cast<std::size_t>(k)];
  }
  unsigned line(Keyword k) const { return lines[static_cast<std::size_t>(k)]; }
  bool yes(Keyword k) const { return flags[static_cast<std::size_t>(k)]; }
  void setYes(Keyword k) { flags[static_cast<std::size_t>(k)] = true; }
  void setNo(Keyword k) { flags[static_cast<std::size_t>(k)] = false; }
};

}  // namespace ostrel
