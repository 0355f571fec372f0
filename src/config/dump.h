#pragma once

// Writes the loaded configuration into the log (SHOWCONFIG), so that the
// operator sees how the control file was understood. Passwords never appear.

#include <string>
#include <string_view>

#include "config/settings.h"
#include "log/log.h"

namespace ostrel {

// Stands in the dump wherever a password is: one fixed text, so that
// neither a password nor its length can be read from the log.
inline constexpr std::string_view kPasswordPlaceholder = "(hidden)";

// A password as the dump shows it: the markers "", "-", "+" and "*" as they
// are, anything else as the placeholder.
std::string_view shownPassword(const std::string& password);

void dumpConfiguration(Log& log, const Settings& settings,
                       const std::string& controlPath);

// A short account of the loaded configuration for the sysop who checks it
// (ostrelx -t): own addresses, each link with its keep periods and
// letters, the area managers, the housekeeping and the attic, one line
// each, without passwords. Lines end with a line feed.
std::string configurationSummary(const Settings& settings);

}  // namespace ostrel
