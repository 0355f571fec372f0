#pragma once

// Text written into JSON (the status file): names and log lines come from
// outside and may hold any byte. Whatever they hold, the JSON stays valid
// and every value reads back as one string: quotes and backslashes are
// escaped, control bytes (and the C1 controls, which start escape sequences
// on a terminal that shows the file) become \u00XX, and a byte that is not
// part of well-formed UTF-8 is taken as Latin-1 and written \u00XX, so that
// no byte is lost and none makes the file unreadable.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// Appends `text` to `out` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view text);

// `seconds` since 1970 (UTC) as "YYYY-MM-DDThh:mm:ssZ".
std::string utcTimeText(std::int64_t seconds);

}  // namespace ostrel
