#include "config/dump.h"

#include <gtest/gtest.h>

#include "config/loader.h"
#include "support/fake_host.h"

namespace ostrel {
namespace {

TEST(DumpConfiguration, ShowsEverySettingAndHidesPasswords) {
  TempDir dir;
  FakeHost host;
  // The fake clock is fixed, since each log line starts with the time.
  host.now.hour = 14;
  host.now.minute = 3;
  host.now.second = 59;
  // The list covers 2:463/53 only. That link's "*" for allfix becomes listpass and is hidden,
  // while the "*" of 2:463/52 finds no line and is shown as it is.
  dir.write("pw.lst", "2:463/53 listpass\n");
  dir.write("ostrel.ctl",
            "ADDRESS 2:463/68\nOUTBOUND /o\nPKTDIR /p\nLOG /l\n"
            "AREAFIX Areafix %PAUSE %-ALL\nALLFIX Allfix %PAUSE %-ALL\n"
            "PASSWORDLST " +
                dir.path("pw.lst") +
                "\n"
                "sortlinks yes\nAKA 2:464/1\nSUPERUSER 2:463/1 supersecret\n"
                "LINK NS2:463/52 -- #U14 * 30\n"
                "LINK p#53 secret N7 * #U21 #3 (68.1)\n"
                "LINK 2:464/77 - 1 + 2 9\n"
                "KILLDIR /in 14\nKILLFILE /tmp/*.bak 12\nNOKILLFILE a b.txt\n");
  Settings settings;
  const auto error =
      loadConfiguration(host, posixProfile(), dir.path("ostrel.ctl"), settings);
  ASSERT_FALSE(error) << error->message;
  std::FILE* file = scratchStream();
  Log log(host);
  log.attach(file, true);
  dumpConfiguration(log, settings, "/etc/ostrel.ctl");
  const std::string p = "\n14:03:59 .";
  // Keywords that the control file leaves out appear as NO. The own address in brackets is the
  // main one for 2:463/52, the written (68.1) in full form for 2:463/53, and the AKA 2:464/1 for
  // 2:464/77, which shares its net.
  const std::string want =
      "\n14:03:59 Parsing /etc/ostrel.ctl" + p + "ADDRESS 2:463/68.0" + p +
      "OUTBOUND /o" + p + "PKTDIR /p" + p + "LOG /l" + p + "SHOWDESC NO" + p +
      "REPORT NO" + p + "KILLEDINFO NO" + p + "FLAG NO" + p + "PASSWORDLST " +
      dir.path("pw.lst") + p + "BOXES NO" + p + "ECHOLIST NO" + p +
      "FECHOLIST NO" + p + "NOTIFYSYSOP NO" + p + "CLEARNOTEXIST NO" + p +
      "CLEARSENT NO" + p + "NOKILLMODE NO" + p + "SHOWDESCNOKILL NO" + p +
      "SHOWTOTAL NO" + p + "SORTLINKS YES" + p + "STOREEMPTYLO NO" + p +
      "STOREEMPTYOUT NO" + p + "USEBOLD NO" + p + "USETEARLINE NO" + p +
      "KILLLOSTTICS NO" + p + "USECREATIME NO" + p + "SHOWCONFIG NO" + p +
      "AREAFIX Areafix %PAUSE %-ALL" + p + "ALLFIX Allfix %PAUSE %-ALL" + p +
      "AKA 2:464/1.0" + p + "SUPERUSER 2:463/1.0 (hidden)" + p +
      "LINK NS2:463/52.0\t\t#U14\t*\t30\t\t(2:463/68.0)" + p +
      "LINK #2:463/53.0\t(hidden)\tN7\t(hidden)\t#U21\t#3\t(2:463/68.1)" + p +
      "LINK 2:464/77.0\t-\t1\t+\t2\t9\t(2:464/1.0)" + p +
      "KILLDIR /in 14 days." + p + "KILLFILE /tmp/*.bak 12 hours." + p +
      "NOKILLFILE a b.txt";
  EXPECT_EQ(want, host.console);
  std::rewind(file);
  // The ten spare bytes let surplus output be read as well, so it fails the comparison instead of
  // being cut off.
  std::string written(want.size() + 10, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  EXPECT_EQ(want, written);
  // This one search covers the super user too, as "supersecret" contains "secret".
  EXPECT_EQ(std::string::npos, written.find("secret"));
  EXPECT_EQ(std::string::npos, written.find("listpass"));
}

TEST(DumpConfiguration, ShowsMaxPauseOnlyWhenGiven) {
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given);
    FakeHost host;
    Settings settings;
    ASSERT_FALSE(parseControlText(
        posixProfile(),
        std::string("ADDRESS 2:463/68\nOUTBOUND /o\nPKTDIR /p\nLOG /l\n"
                    "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\n"
                    "LINK 52 -- 14 -- 30\n") +
            (given ? "MAXPAUSE 10\n" : ""),
        settings));
    Log log(host);
    std::FILE* file = scratchStream();
    log.attach(file, true);
    dumpConfiguration(log, settings, "/etc/ostrel.ctl");
    std::fclose(file);
    const std::string after = "SHOWCONFIG NO\n00:00:00 ";
    const std::size_t at = host.console.find(after);
    ASSERT_NE(std::string::npos, at) << host.console;
    EXPECT_EQ(given ? ".MAXPAUSE 10" : ".AREAFIX",
              host.console.substr(at + after.size(), given ? 12 : 8));
  }
}

TEST(DumpConfiguration, ShowsAnAddedKeywordOnlyWhenItIsSet) {
  // The original table's dump stays as it was; STATUSFILE, added after
  // it, follows SHOWCONFIG when it is set.
  TempDir dir;
  FakeHost host;
  const std::string minimal =
      "ADDRESS 2:463/68\nOUTBOUND /o\nPKTDIR /p\nLOG /l\n"
      "AREAFIX Areafix %PAUSE\nALLFIX Allfix %PAUSE\nLINK 2:463/52 - 1 - 2\n";
  for (const bool set : {false, true}) {
    dir.write("ostrel.ctl",
              minimal + (set ? "STATUSFILE /var/lib/ostrel/s.json\n" : ""));
    Settings settings;
    ASSERT_FALSE(loadConfiguration(host, posixProfile(), dir.path("ostrel.ctl"),
                                   settings));
    host.console.clear();
    Log log(host);
    log.attach(nullptr, true);
    dumpConfiguration(log, settings, "c");
    const std::string p = "\n00:00:00 .";
    const std::size_t at = host.console.find(p + "SHOWCONFIG NO");
    ASSERT_NE(std::string::npos, at) << host.console;
    const std::string after = host.console.substr(at + p.size() + 13);
    EXPECT_EQ(0u, after.find((set ? p + "STATUSFILE /var/lib/ostrel/s.json"
                                  : std::string()) +
                             p + "AREAFIX "))
        << after;
    EXPECT_EQ(std::string::npos, host.console.find("CONLOG"));
  }
}

}  // namespace
}  // namespace ostrel
