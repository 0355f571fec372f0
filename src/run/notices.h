#pragma once

// Netmail that tells people what was done: the link that it was paused or
// unlinked and which of its files were killed, the sysop which link was
// paused or unlinked; and the line of the action report.

#include <cstdio>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "netmail/packet.h"
#include "run/run_state.h"

namespace ostrel {

// `category` is "echoes" or "fileechoes". Each sender returns true when its
// packet was written.
bool sendLinkNotice(RunState& run, const LinkEntry& link,
                    std::string_view category, bool unlink);
bool sendSysopNotice(RunState& run, const LinkEntry& link,
                     std::string_view category, bool unlink);
// The same notices made and announced in the log ("Generating notify
// message ..."), not yet written: a run with MAXPAUSE writes them after
// its last link, when it knows how many links it asks for.
NetmailMessage linkNotice(RunState& run, const LinkEntry& link,
                          std::string_view category, bool unlink);
NetmailMessage sysopNotice(RunState& run, const LinkEntry& link,
                           std::string_view category, bool unlink);
// The killed record at `recordPath` becomes the body (its line feeds
// dropped, so CR ends every line).
bool sendKilledFilesNotice(RunState& run, const LinkEntry& link,
                           const std::string& recordPath);

}  // namespace ostrel
