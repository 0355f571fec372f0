#include "run/housekeeping.h"

#include "fido/outbound.h"
#include "platform/dates.h"

namespace ostrel {

namespace {

// A NOKILLFILE name protects a file of exactly that name, in any case the
// system takes for it; wildcards in it are plain characters.
bool isProtected(RunState& run, const std::string& name) {
  const NameCase& nameCase = run.host.nameCase();
  for (const std::string& kept : run.settings.noKillFiles) {
    if (nameCase.equal(kept, name)) {
      return true;
    }
  }
  return false;
}

// Removes the files that `pattern` finds whose age (by `ageOf`) is at least
// `limit`; `dir` is put before each name found. `unit` is "days" or "hours".
template <typename AgeOf>
void removeExpired(RunState& run, const std::string& pattern,
                   const std::string& dir, std::int32_t limit, const char* unit,
                   AgeOf ageOf) {
  // The directory may be the mailer user's to replace: a link there may
  // lead anywhere, and the files found would be deleted.
  std::string named = dir;
  while (named.size() > 1 && named.back() == run.profile.separator) {
    named.pop_back();
  }
  if (!named.empty() && run.host.isSymbolicLink(named)) {
    run.log.line(1, {"Symbolic link not entered ", named});
    return;
  }
  int removed = 0;
  DirEntry entry;
  int found = run.host.findFirst(pattern, entry, kSearchFiles);
  // Files the program cannot name as the system does: the name shown for
  // one may be another file's, so none is touched.
  for (const std::string& name : entry.skipped) {
    run.log.line(1, {"Name without an OEM form skipped: ", dir, name});
  }
  for (; found == 0; found = run.host.findNext(entry)) {
    if (entry.name == "." || entry.name == "..") {
      continue;
    }
    const std::int32_t age = ageOf(entry);
    if (age < limit) {
      continue;
    }
    const std::string path = dir + entry.name;
    const std::string ageText = std::to_string(age);
    if (isProtected(run, entry.name)) {
      run.log.line(1, {"Skipping old (", ageText, " ", unit, ") file ", path});
      continue;
    }
    run.log.line(1, {"Removing old (", ageText, " ", unit, ") file ", path});
    if (const HostStatus deleted = run.host.deleteFile(path); !deleted.ok()) {
      // Said, so that a file that stays is not taken for removed.
      run.log.failure(2, {"Can't delete ", path}, deleted,
                      Log::Counts::kUnlessMissing);
    }
    ++removed;
  }
  run.host.findClose(entry);
  if (removed == 0) {
    run.log.line(1, "Nothing killed");
  }
}

}  // namespace

void cleanKillDirs(RunState& run) {
  for (const KillDirEntry& killDir : run.settings.killDirs) {
    run.log.line(0, {"Scanning directory ", killDir.path, " for old files"});
    const std::string dir =
        ensureTrailingSeparator(killDir.path, run.profile.separator);
    removeExpired(run, dir + "*.*", dir, killDir.days, "days",
                  [&](const DirEntry& e) { return fileAgeDays(e, run.today); });
  }
}

void cleanKillFiles(RunState& run) {
  for (const KillFileEntry& killFile : run.settings.killFiles) {
    run.log.line(0, {"Checking files ", killFile.path, " for expired time"});
    const std::size_t cut = killFile.path.rfind(run.profile.separator);
    const std::string dir = cut == std::string::npos
                                ? std::string()
                                : killFile.path.substr(0, cut + 1);
    removeExpired(run, killFile.path, dir, killFile.hours, "hours",
                  [&](const DirEntry& e) {
                    return fileAgeHours(e, run.today, run.host.localNow().hour);
                  });
  }
}

}  // namespace ostrel
