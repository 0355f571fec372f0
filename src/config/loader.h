#pragma once

// Reads the control file into Settings in two passes: pass 1 takes the
// simple keywords and the area managers and counts the lists, pass 2 parses
// links, AKAs, SUPERUSER and the housekeeping lists with the main address
// and the area managers known. For a run any error is fatal and comes back
// as the exact console text; a check collects them all.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/control_error.h"
#include "config/settings.h"
#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

// Parses control-file `content` into `settings` (both passes and the checks
// between them). Does not read the password list or the pause lists.
std::optional<ControlError> parseControlText(const BuildProfile& profile,
                                             std::string_view content,
                                             Settings& settings);

// The path a message names: on POSIX in full, since the sysop reads it
// far from the control file's directory that relative names start from.
std::string shownPath(Host& host, const BuildProfile& profile,
                      const std::string& path);

// Reads one of the sysop's settings files whole through `host`, a
// byte-order mark at its start dropped. Returns nothing and sets `error` to
// the "Can't open " or "error reading " message, or fatalTooBig, when it
// fails; on POSIX naming the file as shownPath does, with the system's
// reason on the line after.
std::optional<std::string> readWholeFile(Host& host,
                                         const BuildProfile& profile,
                                         const std::string& path,
                                         std::optional<ControlError>& error);

// The most a settings file (control file, password list, pause list) may
// hold: none of a node's comes near it, and a root run must not give the
// machine's memory to a file that someone made huge or endless.
constexpr std::size_t kSettingsFileLimit = std::size_t{4} << 20;

// The fatal message for a settings file over kSettingsFileLimit.
ControlError fatalTooBig(std::string_view path);

// Drops a UTF-8 byte-order mark from the start of `text`: Windows editors
// start a text with one.
void dropByteOrderMark(std::string& text);

// The collector of the control file's errors at `path` for this build:
// on POSIX each message is followed by the place it names, quoting the
// file only where no user but root and the run's own may point `path`
// elsewhere (Host::judgeRunRights); `host` must outlive it.
ControlProblems controlProblems(Host& host, const BuildProfile& profile,
                                const std::string& path, ErrorCount count);

// The control file at `path` read into `settings`, then the link table
// completed (duplicates, SORTLINKS, own addresses), without the password
// list; every error is noted in `problems`, and the reading stops where
// it says. A run and a check take this one way, wanting one error or all.
// False when the file could not be read at all.
bool readControlFile(Host& host, const BuildProfile& profile,
                     const std::string& path, Settings& settings,
                     ControlProblems& problems);

// The control file at `path`, then the completion of the link table
// (duplicates, SORTLINKS, own addresses), without the password list.
std::optional<ControlError> loadControlFile(Host& host,
                                            const BuildProfile& profile,
                                            const std::string& path,
                                            Settings& settings);

// The password list PASSWORDLST names, when it names one, applied to the
// link table. A run reads it with the rights it acts with.
std::optional<ControlError> loadPasswordList(Host& host,
                                             const BuildProfile& profile,
                                             Settings& settings);

// The loader's stage of the run: both of the above. The pause lists are
// the run's to read.
std::optional<ControlError> loadConfiguration(Host& host,
                                              const BuildProfile& profile,
                                              const std::string& path,
                                              Settings& settings);

}  // namespace ostrel
