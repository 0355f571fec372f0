#include "run/run_paths.h"

namespace ostrel {

namespace {

// The killed record: the notice to a link is written here first.
constexpr std::string_view kKilledRecordName = "killed.$$$";
// The run's lock file is the log's name with this after it.
constexpr std::string_view kLockSuffix = ".lck";

}  // namespace

std::string directoryOf(const BuildProfile& profile, const std::string& path) {
  const std::size_t cut = path.rfind(profile.separator);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string lockPathOf(const BuildProfile& profile, const std::string& logPath,
                       const std::string& controlPath) {
  return profile.unixConventions ? logPath + std::string(kLockSuffix)
                                 : controlPath;
}

std::string killedRecordPathOf(const BuildProfile& profile,
                               const std::string& logPath) {
  return (profile.unixConventions ? directoryOf(profile, logPath)
                                  : std::string()) +
         std::string(kKilledRecordName);
}

std::string keywordName(Keyword keyword) {
  return std::string(keywordTable()[static_cast<std::size_t>(keyword)].name);
}

std::vector<RunPath> runPaths(const BuildProfile& profile,
                              const Settings& settings,
                              const std::string& controlPath) {
  std::vector<RunPath> paths{{"control file", controlPath, true}};
  const std::string& logPath = settings.text(Keyword::kLog);
  if (profile.unixConventions && !logPath.empty()) {
    paths.push_back(
        {"lock file", lockPathOf(profile, logPath, controlPath), true});
    paths.push_back(
        {"killed record", killedRecordPathOf(profile, logPath), true});
  }
  for (const Keyword keyword :
       {Keyword::kPasswordLst, Keyword::kOutbound, Keyword::kPktDir,
        Keyword::kBoxes, Keyword::kLog, Keyword::kReport, Keyword::kKilledInfo,
        Keyword::kFlag, Keyword::kEchoList, Keyword::kFEchoList}) {
    if (!settings.text(keyword).empty()) {
      paths.push_back({keywordName(keyword), settings.text(keyword),
                       keyword == Keyword::kPasswordLst});
    }
  }
  if (!settings.text(Keyword::kStatusFile).empty()) {
    // Replaced by a file of the run's making: whoever owns it or may
    // change its directory could make the run write elsewhere.
    paths.push_back({"STATUSFILE", settings.text(Keyword::kStatusFile), true});
  }
  if (settings.attic) {
    paths.push_back({"ATTIC", settings.attic->path, false});
  }
  for (const KillDirEntry& killDir : settings.killDirs) {
    paths.push_back({"KILLDIR", killDir.path, false});
  }
  for (const KillFileEntry& killFile : settings.killFiles) {
    paths.push_back({"KILLFILE", killFile.path, false});
  }
  return paths;
}

}  // namespace ostrel
