#include "run/nokill_gate.h"

#include <cerrno>

#include "fido/outbound.h"

namespace ostrel {

namespace {

bool endsWithNoCase(const std::string& text, std::string_view tail) {
  if (text.size() < tail.size()) {
    return false;
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (c != tail[i]) {
      return false;
    }
  }
  return true;
}

// A link's flag, or a file box's temporary list (the flow file of a box's
// slot, 1 to 9).
bool linkOwn(const std::string& path) {
  if (endsWithNoCase(path, ".bsy") || endsWithNoCase(path, ".csy")) {
    return true;
  }
  const std::size_t n = path.size();
  return n > 4 && path[n - 4] == '.' && path[n - 3] >= '1' &&
         path[n - 3] <= '9' && endsWithNoCase(path, "lo");
}

HostStatus refused() {
  return HostStatus::failed(EPERM, "a nokill run changes nothing it found",
                            Missing::kNo);
}

}  // namespace

NokillGate::NokillGate(Host& host, const BuildProfile& profile,
                       const Settings& settings, std::string killedRecord)
    : HostWrapper(host), profile_(profile) {
  const std::string& log = settings.text(Keyword::kLog);
  files_ = {log, log + ".lck", std::move(killedRecord)};
  for (const Keyword k : {Keyword::kReport, Keyword::kKilledInfo}) {
    if (!settings.text(k).empty()) {
      files_.insert(settings.text(k));
    }
  }
  // The pause lists are rewritten in every mode, through a copy beside.
  for (const Keyword k : {Keyword::kEchoList, Keyword::kFEchoList}) {
    if (const std::string& list = settings.text(k); !list.empty()) {
      files_.insert(list);
      files_.insert(list.substr(0, list.size() - 1) + "$");
    }
  }
  // The status file is replaced through a copy beside it.
  if (const std::string& status = settings.text(Keyword::kStatusFile);
      !status.empty()) {
    files_.insert(status);
    files_.insert(status.substr(0, status.size() - 1) + "$");
    files_.insert(status.substr(0, status.size() > 1 ? status.size() - 2 : 0) +
                  "$$");
  }
  for (const KillDirEntry& dir : settings.killDirs) {
    swept_.push_back(ensureTrailingSeparator(dir.path, profile.separator));
  }
  for (const KillFileEntry& mask : settings.killFiles) {
    const std::size_t cut = mask.path.rfind(profile.separator);
    swept_.push_back(cut == std::string::npos ? std::string()
                                              : mask.path.substr(0, cut + 1));
  }
}

bool NokillGate::own(const std::string& path) const {
  return files_.count(path) != 0 || linkOwn(path);
}

// A file the housekeeping removes: one directly in a KILLDIR directory or
// in a KILLFILE mask's.
bool NokillGate::housekeeping(const std::string& path) const {
  for (const std::string& dir : swept_) {
    if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
        path.find(profile_.separator, dir.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

HostStatus NokillGate::makeDirectory(const std::string& path) {
  HostStatus made = HostWrapper::makeDirectory(path);
  if (made.ok()) {
    made_.insert(path);
  }
  return made;
}

HostStatus NokillGate::removeDirectory(const std::string& path) {
  return made_.count(path) != 0 ? HostWrapper::removeDirectory(path)
                                : refused();
}

HostStatus NokillGate::createExclusive(const std::string& path) {
  return own(path) ? HostWrapper::createExclusive(path) : refused();
}

HostStatus NokillGate::publishFile(const std::string& from,
                                   const std::string& to) {
  return own(to) ? HostWrapper::publishFile(from, to) : refused();
}

OpenedFile NokillGate::createFile(const std::string& path, const char* mode,
                                  const std::string& replaces, bool secret) {
  return own(path) ? HostWrapper::createFile(path, mode, replaces, secret)
                   : OpenedFile{nullptr, refused()};
}

OpenedFile NokillGate::openFile(const std::string& path, const char* mode) {
  return mode[0] == 'r' || own(path) ? HostWrapper::openFile(path, mode)
                                     : OpenedFile{nullptr, refused()};
}

HostStatus NokillGate::moveFile(const std::string& from,
                                const std::string& to) {
  static_cast<void>(from);
  static_cast<void>(to);
  return refused();  // the attic is a kill run's
}

HostStatus NokillGate::deleteFile(const std::string& path) {
  return own(path) || housekeeping(path) ? HostWrapper::deleteFile(path)
                                         : refused();
}

HostStatus NokillGate::renameFile(const std::string& from,
                                  const std::string& to) {
  return own(to) ? HostWrapper::renameFile(from, to) : refused();
}

}  // namespace ostrel
