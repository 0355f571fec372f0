#pragma once

// The date field of a packed netmail message.

#include <string>

#include "base/calendar.h"
#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

// "03 Jan 00  14:05:09" (19 characters); the profile decides whether a day
// below 10 is padded with a zero or a space.
std::string packetDateString(const BuildProfile& profile, const LocalTime& t);

}  // namespace ostrel
