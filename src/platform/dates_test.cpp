#include "platform/dates.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(PacketDateString, PadsTheDayAsTheProfileSays) {
  LocalTime t;
  t.year = 2000;
  t.month = 1;
  t.day = 3;
  t.hour = 14;
  t.minute = 5;
  t.second = 9;
  const struct {
    const BuildProfile& profile;
    const char* want;
  } cases[] = {{win32Profile(), "03 Jan 00  14:05:09"},
               {posixProfile(), "03 Jan 00  14:05:09"},
               {os2Profile(), " 3 Jan 00  14:05:09"},
               {dosProfile(), " 3 Jan 00  14:05:09"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.versionText);
    EXPECT_EQ(c.want, packetDateString(c.profile, t));
    EXPECT_EQ(19u, packetDateString(c.profile, t).size());
  }
  t.day = 25;
  EXPECT_EQ("25 Jan 00  14:05:09", packetDateString(dosProfile(), t));
}

TEST(LogDateStamp, PadsTheDayWithAZero) {
  LocalTime t;
  t.year = 2000;
  t.month = 1;
  t.day = 3;
  t.weekday = 1;
  EXPECT_EQ("Mon 03 Jan 00", logDateStamp(t));
  t.year = 2026;
  t.month = 12;
  t.day = 16;
  t.weekday = 3;
  EXPECT_EQ("Wed 16 Dec 26", logDateStamp(t));
}

}  // namespace
}  // namespace ostrel
