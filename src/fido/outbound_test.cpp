#include "fido/outbound.h"

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace ostrel {
namespace {

// Each row gives the template and the link directory cut from it. An outbound with a final
// separator and one without must lead to the same form.
TEST(FlowFileTemplate, BuildsTheNamesOfTheExamples) {
  const struct {
    const BuildProfile& profile;
    const char* outbound;
    FtnAddress link;
    const char* flowTemplate;
    const char* linkDir;
  } cases[] = {
      {win32Profile(),
       "C:\\FIDO\\OUT",
       {2, 5020, 1234, 0},
       "C:\\FIDO\\OUT\\139C04D2.flo",
       "C:\\FIDO\\OUT"},
      {win32Profile(),
       "C:\\FIDO\\OUT\\",
       {2, 5020, 1234, 5},
       "C:\\FIDO\\OUT\\139C04D2.PNT\\00000005.flo",
       "C:\\FIDO\\OUT\\139C04D2.PNT"},
      {win32Profile(),
       "C:\\FIDO\\OUT",
       {1, 123, 45, 0},
       "C:\\FIDO\\OUT.001\\007B002D.flo",
       "C:\\FIDO\\OUT.001"},
      {win32Profile(),
       "C:\\OUT",
       {4096, 1, 1, 0},
       "C:\\OUT.100\\00010001.flo",
       "C:\\OUT.100"},
      {posixProfile(),
       "/var/spool/out",
       {2, 5020, 1234, 0},
       "/var/spool/out/139c04d2.flo",
       "/var/spool/out"},
      {posixProfile(),
       "/var/spool/out/",
       {2, 5020, 1234, 10},
       "/var/spool/out/139c04d2.pnt/0000000a.flo",
       "/var/spool/out/139c04d2.pnt"},
      {posixProfile(),
       "/out",
       {31, 1, 1, 0},
       "/out.01f/00010001.flo",
       "/out.01f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flowTemplate);
    // The main zone is 2 for every row, so zones 1, 4096 and 31 get a zone directory: ".001",
    // ".100" (0x1000 cut to three digits) and ".01f".
    const std::string t = flowFileTemplate(c.profile, c.outbound, c.link, 2);
    EXPECT_EQ(c.flowTemplate, t);
    EXPECT_EQ(c.linkDir, linkDirectory(t, c.profile.separator));
  }
}

TEST(FlowFileTemplate, DerivesFlavoursNetmailAndFlags) {
  const std::string t = "C:\\FIDO\\OUT\\139C04D2.flo";
  EXPECT_EQ("C:\\FIDO\\OUT\\139C04D2.clo", flowFileName(t, 'c'));
  // Netmail starts from "cut", so only its first letter varies: "hut" for 'h', "out" for 'o'.
  EXPECT_EQ("C:\\FIDO\\OUT\\139C04D2.hut", netmailFileName(t, 'h'));
  EXPECT_EQ("C:\\FIDO\\OUT\\139C04D2.out", netmailFileName(t, 'o'));
  EXPECT_EQ("C:\\FIDO\\OUT\\139C04D2.bsy", busyFlagName(t));
  EXPECT_EQ("C:\\FIDO\\OUT\\139C04D2.csy", callFlagName(t));
  // Box lists use the digit of the box as their slot, in the same place as a flavour letter.
  EXPECT_EQ("C:\\FIDO\\OUT\\139C04D2.3lo", flowFileName(t, '3'));
}

TEST(BoxNames, UseBase32AndDottedForms) {
  const FtnAddress link{2, 5020, 1234, 0};
  EXPECT_EQ("C:\\BOX\\024SS16I.00",
            baseBoxName(win32Profile(), "C:\\BOX", link));
  // The hold box adds a bare "H" to the base-32 name, whereas the dotted name gets ".H".
  EXPECT_EQ("C:\\BOX\\024SS16I.00H",
            baseHoldBoxName(win32Profile(), "C:\\BOX\\", link));
  // Net 123 = 3*32 + 27 gives "03R" and node 45 = 1*32 + 13 gives "01D", each padded to three
  // digits.
  EXPECT_EQ("/box/0103R01D.00",
            baseBoxName(posixProfile(), "/box", {1, 123, 45, 0}));
  EXPECT_EQ("/box/2.5020.1234.0", dottedBoxName(posixProfile(), "/box", link));
  EXPECT_EQ("/box/2.5020.1234.0.H",
            dottedHoldBoxName(posixProfile(), "/box", link));
  // A leading digit is not reduced: zone 1024 runs past "V".
  EXPECT_EQ("/box/W0000000.00",
            baseBoxName(posixProfile(), "/box", {1024, 0, 0, 0}));
}

TEST(BoxNames, DomainComesFromTheFirstMatchingEntry) {
  TempDir dir;
  FakeHost host;
  const FtnAddress link{2, 5020, 1234, 0};
  EXPECT_EQ(dir.path("DOMAIN.2.5020.1234.0.normal"),
            boxDirectory(host, posixProfile(), dir.root(), link, 8));
  ASSERT_TRUE(host.makeDirectory(dir.path("fidonet.2.5020.1234.0.hold")).ok());
  ASSERT_TRUE(host.makeDirectory(dir.path("zzz.2.5020.1234.0.crash")).ok());
  ASSERT_TRUE(host.makeDirectory(dir.path("other.2.5020.1235.0.hold")).ok());
  EXPECT_EQ(dir.path("fidonet.2.5020.1234.0.normal"),
            boxDirectory(host, posixProfile(), dir.root(), link, 8));
  EXPECT_EQ(dir.path("fidonet.2.5020.1234.0.immed"),
            boxDirectory(host, posixProfile(), dir.root(), link, 5));
}

TEST(BoxNames, ADomainEntryWithALineBreakIsPassedOver) {
  // Its box lists would hold two entries for each file, the second of the
  // directory owner's choosing.
  TempDir dir;
  FakeHost host;
  const FtnAddress link{2, 5020, 1234, 0};
  for (const char* name :
       {"fido\nnet.2.5020.1234.0.hold", "fido\rnet.2.5020.1234.0.crash"}) {
    ASSERT_TRUE(host.makeDirectory(dir.path(name)).ok());
  }
  PassedOver bad;
  EXPECT_EQ(dir.path("DOMAIN.2.5020.1234.0."),
            domainBoxPrefix(host, posixProfile(), dir.root(), link, &bad));
  EXPECT_EQ(
      (std::vector<std::string>{dir.path("fido\nnet.2.5020.1234.0.hold"),
                                dir.path("fido\rnet.2.5020.1234.0.crash")}),
      bad.badNames);
  // A later entry without one is used; the bad ones before it are said.
  ASSERT_TRUE(
      host.makeDirectory(dir.path("fidonet.2.5020.1234.0.normal")).ok());
  bad = {};
  const std::array<std::string, 9> boxes =
      boxDirectories(host, posixProfile(), dir.root(), link, &bad);
  EXPECT_EQ(dir.path("fidonet.2.5020.1234.0.immed"), boxes[4]);
  EXPECT_EQ(dir.path("fidonet.2.5020.1234.0.hold"), boxes[8]);
  EXPECT_EQ(2u, bad.badNames.size());
  EXPECT_TRUE(bad.withoutForm.empty());
}

TEST(LinkDirectories, RemovesOnlyEmptyPointAndZoneDirectories) {
  TempDir dir;
  FakeHost host;
  const BuildProfile& p = posixProfile();
  const std::string out = dir.path("out");
  const FtnAddress point{1, 123, 45, 6};
  // Works out to "out.001/007b002d.pnt" below the temporary directory; net 123 is 007b and node 45
  // is 002d.
  const std::string pointDir =
      linkDirectory(flowFileTemplate(p, out, point, 2), '/');
  ASSERT_EQ(0, makePath(host, p, pointDir));
  EXPECT_TRUE(dir.exists("out.001/007b002d.pnt"));
  removeLinkDirectories(host, p, point, 2, pointDir);
  // Zone 1 is not the main zone, so one call clears both levels, the point directory first.
  EXPECT_FALSE(dir.exists("out.001"));

  ASSERT_EQ(0, makePath(host, p, pointDir));
  // A flow file of the node itself lies in the zone directory and must keep that directory alive
  // while the empty point directory goes.
  dir.write("out.001/007b002d.flo", "x");
  removeLinkDirectories(host, p, point, 2, pointDir);
  EXPECT_FALSE(dir.exists("out.001/007b002d.pnt"));
  EXPECT_TRUE(dir.exists("out.001"));

  ASSERT_EQ(0, makePath(host, p, out));
  // Main zone and no point: nothing may be removed, even though `out` is empty here.
  removeLinkDirectories(host, p, {2, 5020, 1234, 0}, 2, out);
  EXPECT_TRUE(dir.exists("out"));
}

TEST(MakePath, StopsAtAFileInTheWay) {
  TempDir dir;
  FakeHost host;
  dir.write("file", "x");
  // The level "file" exists but is no directory, so the walk ends there and nothing is created
  // below it.
  EXPECT_EQ(1, makePath(host, posixProfile(), dir.path("file/below")));
  EXPECT_FALSE(dir.exists("file/below"));
  // Two missing levels in one call, with a final separator; the next line repeats the path without
  // one, finds it in place and succeeds too.
  EXPECT_EQ(0, makePath(host, posixProfile(), dir.path("a/b/")));
  EXPECT_EQ(0, makePath(host, posixProfile(), dir.path("a/b")));
  EXPECT_TRUE(dir.exists("a/b"));
}

}  // namespace
}  // namespace ostrel
