/*
 * Checks the parsers of the control file's record lines and the steps that complete the link
 * table, on strings and tables built in memory. The parser tests hand over the text after the
 * keyword and compare the filled entry or the exact error message. The CompleteLinks tests fill
 * the entries by hand instead, so that duplicate search, sorting, own addresses and password
 * filling need no LINK line first.
 */
#include "config/links.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Only the areafix entry has an unlink command, so a U in the echo period is accepted here while
// one in the file period is an error.
class LinkLineTest : public ::testing::Test {
 protected:
  LinkLineTest() {
    settings_.mainAddress = {2, 463, 68, 0};
    settings_.areafix = {"Areafix", "%PAUSE", "%UNLINK"};
    settings_.allfix = {"Allfix", "%PAUSE", ""};
  }
  // Clears the entry, so that one can serve several lines in a test. The fix address starts as the
  // main address, as in the loader, because the parser leaves it alone when the line names none.
  RecordError parse(const std::string& rest, LinkEntry& link) {
    link = LinkEntry();
    link.fixAddress = settings_.mainAddress;
    return parseLinkLine({settings_, posixProfile()}, rest, link);
  }
  Settings settings_;
};

TEST_F(LinkLineTest, ReadsEveryFieldOfAFullLine) {
  LinkEntry link;
  // N and S before the address set the first two flags; # and U before 14 set killAllEchoes and
  // unlinkEchoes. The dashes stand for an empty password.
  ASSERT_EQ(std::nullopt, parse("NS2:463/52 * #U14 -- 30 (2:463/68.1)", link));
  EXPECT_TRUE(link.notifyLink);
  EXPECT_TRUE(link.sortFlowFiles);
  EXPECT_FALSE(link.killAll);
  EXPECT_FALSE(link.usePacketPassword);
  EXPECT_EQ("2:463/52.0", link.addressText);
  EXPECT_EQ((FtnAddress{2, 463, 52, 0}), link.address);
  EXPECT_EQ("*", link.areafixPassword);
  EXPECT_EQ(14, link.daysToKeepEchoes);
  EXPECT_TRUE(link.killAllEchoes);
  EXPECT_TRUE(link.unlinkEchoes);
  EXPECT_EQ("", link.allfixPassword);
  EXPECT_EQ(30, link.daysToKeepFiles);
  // The parenthesis after 30 starts the fix address, so the netmail period between them counts as
  // not given.
  EXPECT_EQ(kDaysNotGiven, link.daysToKeepNetmail);
  EXPECT_EQ((FtnAddress{2, 463, 68, 1}), link.fixAddress);
  EXPECT_TRUE(link.fixAddressGiven);
}

TEST_F(LinkLineTest, ReadsPrefixesAndOptionalTokens) {
  LinkEntry link;
  ASSERT_EQ(std::nullopt, parse("2:463/52 -- 14 -- 30", link));
  EXPECT_EQ("", link.areafixPassword);
  EXPECT_EQ(kDaysNotGiven, link.daysToKeepNetmail);
  EXPECT_EQ(settings_.mainAddress, link.fixAddress);
  EXPECT_FALSE(link.fixAddressGiven);

  // A keep period is digits alone: "14x" is no 14.
  EXPECT_EQ(
      std::optional<std::string>("days_to_keep for echoes not recognized."),
      parse("nsp#52 pw u14x -- n7 #3 (68.1 junk", link));
  // Prefixes are taken in lower case too. The partial 68.1 takes zone 2 and net 463 from the main
  // address, the closing parenthesis may be absent, and the text after the address is ignored.
  ASSERT_EQ(std::nullopt, parse("nsp#52 pw u14 -- n7 #3 (68.1 junk", link));
  EXPECT_TRUE(link.notifyLink && link.sortFlowFiles && link.usePacketPassword &&
              link.killAll);
  EXPECT_EQ("2:463/52.0", link.addressText);
  EXPECT_TRUE(link.unlinkEchoes);
  EXPECT_EQ(14, link.daysToKeepEchoes);
  EXPECT_TRUE(link.noKillFiles);
  EXPECT_EQ(7, link.daysToKeepFiles);
  EXPECT_TRUE(link.killAllNetmail);
  EXPECT_EQ(3, link.daysToKeepNetmail);
  EXPECT_EQ((FtnAddress{2, 463, 68, 1}), link.fixAddress);

  ASSERT_EQ(std::nullopt, parse("52 -- 14 -- 30 (2:463/68.1) ignored", link));
  EXPECT_EQ((FtnAddress{2, 463, 68, 1}), link.fixAddress);
  // The address text keeps the digits as written and gains only the missing point, so 02:0463/052
  // becomes 02:0463/052.0. Duplicate links are compared by this text, not by the numbers.
  ASSERT_EQ(std::nullopt, parse("02:0463/052 -- 14 -- 30", link));
  EXPECT_EQ("02:0463/052.0", link.addressText);
}

TEST_F(LinkLineTest, ReportsEachErrorWithItsMessage) {
  // Each row holds one mistake. A password of 25 characters is too long for either robot, a period
  // must be above zero, # and N exclude each other in either order, and a fix address needs its
  // opening parenthesis.
  const struct {
    const char* rest;
    const char* message;
  } cases[] = {
      {"2:463/52", "missing value."},
      {"2:463/52 --", "missing value."},
      {"2:463/52 -- 14", "missing value."},
      {"2:463/52 -- 14 --", "missing value."},
      {"2:463/52 -- 14 -- x", "days_to_keep for files not recognized."},
      {"x2:463/52 -- 14 -- 30", "invalid address."},
      {"22222222:463/52.1234567890 -- 14 -- 30", "value too long."},
      {"2:463/52 1234567890123456789012345 14 -- 30", "value too long."},
      {"2:463/52 -- 14 1234567890123456789012345 30", "value too long."},
      {"2:463/52 -- x14 -- 30", "days_to_keep for echoes not recognized."},
      {"2:463/52 -- 0 -- 30", "days_to_keep for echoes not recognized."},
      {"2:463/52 -- #0 -- 30", "days_to_keep for echoes not recognized."},
      {"2:463/52 -- -14 -- 30", "days_to_keep for echoes not recognized."},
      {"2:463/52 -- #N14 -- 30",
       "# and N for days_to_keep can't be used together"},
      {"2:463/52 -- n#14 -- 30",
       "# and N for days_to_keep can't be used together"},
      {"2:463/52 -- 14 -- U30", "unlink command for allfix not defined"},
      {"2:463/52 -- 14 -- 30 0", "days_to_keep for netmail not recognized."},
      {"2:463/52 -- 14 -- 30 N3", "days_to_keep for netmail not recognized."},
      {"2:463/52 -- 14 -- 30 ##3", "days_to_keep for netmail not recognized."},
      {"2:463/52 -- 14 -- 30 3 x", "fix address not recognized"},
      {"2:463/52 -- 14 -- 30 (abc)", "fix address not recognized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    LinkEntry link;
    EXPECT_EQ(std::optional<std::string>(c.message), parse(c.rest, link));
  }
}

// An address pasted from binkd's configuration carries its domain.
TEST(RefusedAddress, NamesTheDomainOfAnAddressThatHasOne) {
  Settings settings;
  settings.mainAddress = {2, 463, 68, 0};
  settings.areafix = {"Areafix", "%PAUSE", ""};
  settings.allfix = {"Allfix", "%PAUSE", ""};
  const ParseContext ctx{settings, posixProfile()};
  const auto link = [&](const std::string& rest) {
    LinkEntry entry;
    return parseLinkLine(ctx, rest, entry);
  };
  const auto aka = [&](const std::string& rest) {
    std::vector<FtnAddress> akas;
    return parseAkaLine(ctx, rest, akas);
  };
  const auto superUser = [&](const std::string& rest) {
    SuperUser su;
    return parseSuperUserLine(ctx, rest, su);
  };
  const std::string invalid = "invalid address";
  const std::string fix = "fix address not recognized";
  // The parsers run while this table is built; the loop only compares. The suggested address is
  // the text as written, without flags and domain, so the partial 52@fidonet gives 52 and not
  // 2:463/52.
  const struct {
    const char* name;
    RecordError got;
    std::string want;
  } cases[] = {
      {"link", link("2:463/52@fidonet -- 14 -- 30"),
       invalid + ": the domain \"@fidonet\" is not taken; write 2:463/52."},
      {"link with flags and a point", link("NS2:463/52.1@fidonet -- 14 -- 30"),
       invalid + ": the domain \"@fidonet\" is not taken; write 2:463/52.1."},
      {"partial link address", link("52@fidonet -- 14 -- 30"),
       invalid + ": the domain \"@fidonet\" is not taken; write 52."},
      {"fix address", link("2:463/52 -- 14 -- 30 3 (1:2/3@x)"),
       fix + ": the domain \"@x\" is not taken; write 1:2/3."},
      {"AKA", aka("2:5020/999.1@fidonet  "),
       invalid + ": the domain \"@fidonet\" is not taken; write 2:5020/999.1."},
      {"SUPERUSER", superUser("2:463/1@fidonet secret"),
       invalid + ": the domain \"@fidonet\" is not taken; write 2:463/1."},
      // No domain message where the part before "@" is no address either,
      // or where no domain follows it.
      {"bad address before the domain", link("2:463/x@fidonet -- 14 -- 30"),
       invalid + "."},
      {"nothing after @", link("2:463/52@ -- 14 -- 30"), invalid + "."},
      {"fix address of letters", link("2:463/52 -- 14 -- 30 (abc@x)"), fix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::optional<std::string>(c.want), c.got);
  }
}

TEST_F(LinkLineTest, AreafixUnlinkNeedsItsCommand) {
  LinkEntry link;
  settings_.areafix.unlinkCommand.clear();
  EXPECT_EQ(
      std::optional<std::string>("unlink command for areafix not defined"),
      parse("2:463/52 -- U14 -- 30", link));
}

TEST(RobotLine, SplitsNamePauseAndUnlinkCommand) {
  RobotEntry robot;
  ASSERT_EQ(std::nullopt, parseRobotLine("Areafix %PAUSE  %-ALL now  ", robot));
  EXPECT_EQ("Areafix", robot.name);
  EXPECT_EQ("%PAUSE", robot.pauseCommand);
  EXPECT_EQ("%-ALL now", robot.unlinkCommand);
  // The assignment in the argument clears the entry before the parser sees it, so a value left
  // from the line above cannot pass for a new result.
  ASSERT_EQ(std::nullopt, parseRobotLine("Allfix %PAUSE  ", robot = {}));
  EXPECT_EQ("", robot.unlinkCommand);
  EXPECT_EQ(std::optional<std::string>("missing value."),
            parseRobotLine("Areafix", robot = {}));
  EXPECT_EQ(std::optional<std::string>("value too long."),
            parseRobotLine("Areafix 1234567890123456789012345", robot = {}));
}

TEST(OtherRecords, ParseAndReject) {
  Settings settings;
  settings.mainAddress = {2, 463, 68, 0};
  const ParseContext ctx{settings, posixProfile()};
  std::vector<FtnAddress> akas;
  // 68.1 is completed to 2:463/68.1, so the full form on the next line is found as a duplicate:
  // AKAs are compared as addresses, not as text.
  EXPECT_EQ(std::nullopt, parseAkaLine(ctx, "68.1  ", akas));
  EXPECT_EQ(std::optional<std::string>("aka already defined"),
            parseAkaLine(ctx, "2:463/68.1", akas));
  // An AKA equal to the main address is accepted, as only the AKAs read so far are compared.
  EXPECT_EQ(std::nullopt, parseAkaLine(ctx, "2:463/68", akas));
  EXPECT_EQ(std::optional<std::string>("invalid address."),
            parseAkaLine(ctx, "2:463/x", akas));

  // One record serves all the calls below. The refused lines must not mark it as defined, or the
  // good line after them would fail; once that line has filled it, the next one is refused.
  SuperUser su;
  EXPECT_EQ(std::optional<std::string>("missing value."),
            parseSuperUserLine(ctx, "2:463/1", su));
  EXPECT_EQ(std::optional<std::string>("invalid address."),
            parseSuperUserLine(ctx, "x secret", su));
  EXPECT_EQ(std::optional<std::string>("value too long."),
            parseSuperUserLine(ctx, "1 1234567890123456789012345", su));
  EXPECT_EQ(std::nullopt, parseSuperUserLine(ctx, "1 pass word ", su));
  EXPECT_EQ("pass word", su.password);
  EXPECT_EQ((FtnAddress{2, 463, 1, 0}), su.address);
  EXPECT_EQ(std::optional<std::string>("SUPERUSER already defined"),
            parseSuperUserLine(ctx, "1 again", su));

  KillDirEntry dir;
  EXPECT_EQ(std::nullopt, parseKillDirLine(ctx, "/tmp/in -3 ", dir));
  EXPECT_EQ(-3, dir.days);
  EXPECT_EQ(std::optional<std::string>("missing value."),
            parseKillDirLine(ctx, "/tmp/in", dir));
  EXPECT_EQ(std::optional<std::string>("age for killdir not recognized."),
            parseKillDirLine(ctx, "/tmp/in x", dir));
  EXPECT_EQ(std::optional<std::string>("value too long."),
            parseKillDirLine(ctx, std::string(4096, 'p') + " 3", dir));
  KillFileEntry file;
  EXPECT_EQ(std::optional<std::string>("age for killfile not recognized."),
            parseKillFileLine(ctx, "/tmp/*.bak 0", file));
  EXPECT_EQ(std::nullopt, parseKillFileLine(ctx, "/tmp/*.bak 12", file));
  EXPECT_EQ(12, file.hours);
  std::string name;
  EXPECT_EQ(std::nullopt, parseNoKillFileLine(ctx, "my file.txt  ", name));
  EXPECT_EQ("my file.txt", name);
}

TEST(CompleteLinks, FindsTheFirstDuplicatePair) {
  // The pair at 1 and 2 lies inside the pair at 0 and 3. Stopping at the first repeat met would
  // give 2:463/2.0; the expected answer is the earliest link that has a repeat anywhere,
  // 2:463/1.0.
  std::vector<LinkEntry> links(4);
  links[0].addressText = "2:463/1.0";
  links[1].addressText = "2:463/2.0";
  links[2].addressText = "2:463/2.0";
  links[3].addressText = "2:463/1.0";
  EXPECT_EQ(std::optional<std::string>("2:463/1.0"), findDuplicateLink(links));
  links[3].addressText = "2:463/01.0";  // the same address written otherwise
  EXPECT_EQ(std::optional<std::string>("2:463/2.0"), findDuplicateLink(links));
  links.resize(2);
  EXPECT_EQ(std::nullopt, findDuplicateLink(links));
}

TEST(CompleteLinks, ChoosesTheClosestOwnAddressMainFirst) {
  Settings settings;
  settings.mainAddress = {2, 463, 68, 0};
  // 2:464/77 shares zone and net with the first AKA and takes it. 2:465/1 shares just the zone
  // with both that AKA and the main address, and the tie goes to the main address. 3:1/1 matches
  // none and keeps it too.
  settings.akas = {{2, 464, 1, 0}, {1, 100, 1, 0}};
  const FtnAddress linkAddresses[] = {
      {2, 464, 77, 0}, {2, 465, 1, 0}, {3, 1, 1, 0}, {1, 5, 5, 0}};
  for (const FtnAddress& a : linkAddresses) {
    LinkEntry link;
    link.address = a;
    link.fixAddress = settings.mainAddress;
    settings.links.push_back(link);
  }
  // 1:5/5 would be closest to the AKA in zone 1, but an address given on the LINK line is kept,
  // however far it is.
  settings.links[3].fixAddress = {9, 9, 9, 9};
  settings.links[3].fixAddressGiven = true;
  chooseOwnAddresses(settings);
  EXPECT_EQ((FtnAddress{2, 464, 1, 0}), settings.links[0].fixAddress);
  EXPECT_EQ(settings.mainAddress, settings.links[1].fixAddress);
  EXPECT_EQ(settings.mainAddress, settings.links[2].fixAddress);
  EXPECT_EQ((FtnAddress{9, 9, 9, 9}), settings.links[3].fixAddress);
}

TEST(CompleteLinks, PasswordListFillsOnlyStarFields) {
  Settings settings;
  settings.mainAddress = {2, 463, 68, 0};
  const auto addLink = [&](FtnAddress a, const char* areafix,
                           const char* allfix) {
    LinkEntry link;
    link.address = a;
    link.areafixPassword = areafix;
    link.allfixPassword = allfix;
    settings.links.push_back(link);
  };
  addLink({2, 463, 52, 0}, "*", "*");
  addLink({2, 463, 53, 0}, "own", "*");
  addLink({2, 463, 54, 0}, "*", "*");
  addLink({2, 463, 55, 0}, "*", "-");
  // The list mixes usable lines with a password that is too long, an address without a link, one
  // without a password, and junk. Such lines are passed over and the rest still applies.
  applyPasswordList(settings, posixProfile(),
                    "; passwords\r\n"
                    "2:463/52   secret one  ; comment\r\n"
                    "53 second\n"
                    "54 1234567890123456789012345\n"
                    "2:463/99 nobody\n"
                    "55\n"
                    "junk! x\n"
                    "\n");
  EXPECT_EQ("secret one", settings.links[0].areafixPassword);
  EXPECT_EQ("secret one", settings.links[0].allfixPassword);
  // A password written on the LINK line wins over the list; the star beside it is filled.
  EXPECT_EQ("own", settings.links[1].areafixPassword);
  EXPECT_EQ("second", settings.links[1].allfixPassword);
  EXPECT_EQ("*", settings.links[2].areafixPassword);
  EXPECT_EQ("*", settings.links[2].allfixPassword);
  EXPECT_EQ("*", settings.links[3].areafixPassword);
  EXPECT_EQ("-", settings.links[3].allfixPassword);
}

TEST(CompleteLinks, SortsByAddress) {
  std::vector<LinkEntry> links(3);
  // Zone decides first, so 1:9/9 leads in spite of its larger node; the point decides between the
  // two addresses that differ in nothing else.
  links[0].address = {2, 463, 1, 1};
  links[1].address = {1, 9, 9, 0};
  links[2].address = {2, 463, 1, 0};
  sortLinks(links);
  EXPECT_EQ((FtnAddress{1, 9, 9, 0}), links[0].address);
  EXPECT_EQ((FtnAddress{2, 463, 1, 0}), links[1].address);
  EXPECT_EQ((FtnAddress{2, 463, 1, 1}), links[2].address);
}

}  // namespace
}  // namespace ostrel
