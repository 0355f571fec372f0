#pragma once

// The rule of a nokill run, kept at the door to the host: nothing the run
// found changes. Every change the run asks for passes only when it is one
// of the run's own: the links' busy and call flags, the temporary box
// lists, the log and its lock, the reports, the pause lists (rewritten in
// every mode), the status file, a directory
// the run made itself, and the housekeeping's deletions, which run in
// every mode. Anything else is refused with its reason, so that a stage
// that forgot the mode shows as a failure in the log, and changes nothing.

#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/host_wrapper.h"
#include "platform/profile.h"

namespace ostrel {

class NokillGate final : public HostWrapper {
 public:
  NokillGate(Host& host, const BuildProfile& profile, const Settings& settings,
             std::string killedRecord);

  HostStatus makeDirectory(const std::string& path) override;
  HostStatus removeDirectory(const std::string& path) override;
  HostStatus createExclusive(const std::string& path) override;
  HostStatus publishFile(const std::string& from,
                         const std::string& to) override;
  OpenedFile createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override;
  OpenedFile openFile(const std::string& path, const char* mode) override;
  HostStatus moveFile(const std::string& from, const std::string& to) override;
  HostStatus deleteFile(const std::string& path) override;
  HostStatus renameFile(const std::string& from,
                        const std::string& to) override;

 private:
  bool own(const std::string& path) const;
  bool housekeeping(const std::string& path) const;

  const BuildProfile& profile_;
  std::set<std::string> files_;     // the run's own files by name
  std::vector<std::string> swept_;  // the housekeeping's directories
  std::set<std::string> made_;      // directories the run made
};

}  // namespace ostrel
