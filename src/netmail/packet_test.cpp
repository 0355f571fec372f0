#include "netmail/packet.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_host.h"

namespace ostrel {
namespace {

// Little-endian 16-bit value, as the packet stores every word.
std::string le(unsigned v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

NetmailMessage request() {
  NetmailMessage m;
  // Every part differs, so that no field can stand in for another.
  m.packetOrigin = {1, 5020, 1234, 5};
  m.packetDestination = {2, 463, 68, 7};
  m.origin = {1, 5020, 1234, 3};
  m.destination = {2, 463, 68, 1};
  m.toName = "Areafix";
  m.fromName = "SysOp";
  m.subject = "secret";
  m.body = "%PAUSE";
  m.packetPassword = "longpassword";
  m.attribute = 0x0080;
  return m;
}

TEST(PacketBytes, MatchesAPacketBuiltByHand) {
  LocalTime t;
  t.year = 2000;
  t.month = 1;
  t.day = 3;
  t.hour = 14;
  t.minute = 5;
  t.second = 9;
  std::string want;
  want += le(1234) + le(68) + le(2000) + le(0) + le(3) + le(14) + le(5) + le(9);
  want += le(300) + le(2) + le(5020) + le(463);
  want += "\xff\xff";
  want += "longpass";  // eight characters, no terminator
  want += le(1) + le(2) + le(0);
  want += std::string("\x00\x01", 2) + "\xff\xff" + le(1);
  want += le(1) + le(2) + le(5) + le(7);
  want += std::string(4, '\0');
  ASSERT_EQ(58u, want.size());
  want += le(2) + le(1234) + le(68) + le(5020) + le(463) + le(0x80) + le(0);
  want += std::string("03 Jan 00  14:05:09") + '\0';
  want += std::string("Areafix") + '\0' + "SysOp" + '\0' + "secret" + '\0';
  want +=
      "\x01INTL 2:463/68 1:5020/1234\r\x01"
      "FMPT 3\r\x01TOPT 1\r";
  want += "\x01MSGID: 1:5020/1234.3 0000abcd\r";
  want += "\x01PID: Ostrel " OSTREL_VERSION ".NT\r";
  want += "%PAUSE\r--- \r";
  want += std::string(3, '\0');
  const std::string got =
      packetBytes(win32Profile(), request(), 0xabcd, t, true);
  EXPECT_EQ(want, got);
  for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
    ASSERT_EQ(want[i], got[i]) << "first difference at byte " << i;
  }
}

TEST(PacketBytes, LeavesOutPointLinesTearlineAndPassword) {
  NetmailMessage m = request();
  m.origin.point = 0;
  m.destination.point = 0;
  m.packetPassword.reset();
  LocalTime t;
  t.day = 3;
  const std::string p = packetBytes(dosProfile(), m, 1, t, false);
  EXPECT_EQ(std::string(8, '\0'), p.substr(26, 8));
  EXPECT_EQ(std::string::npos, p.find("FMPT"));
  EXPECT_EQ(std::string::npos, p.find("TOPT"));
  EXPECT_NE(std::string::npos, p.find("\x01MSGID: 1:5020/1234.0 00000001\r"));
  EXPECT_EQ(std::string::npos, p.find("--- "));
  EXPECT_EQ(" 3 Jan 80  00:00:00", p.substr(58 + 14, 19));
  m.packetPassword = "abc";
  EXPECT_EQ(std::string("abc\0\0\0\0\0", 8),
            packetBytes(dosProfile(), m, 1, t, false).substr(26, 8));
}

TEST(PacketBytes, NoTextFieldHoldsANul) {
  // A NUL would end the message there: the tosser would take what follows
  // for another message.
  NetmailMessage m = request();
  m.toName = std::string("Sys\0Op", 6);
  m.subject = std::string("a\0b", 3);
  m.body = std::string("one\r\0\x02\0two", 10);
  const std::string p = packetBytes(posixProfile(), m, 1, LocalTime{}, false);
  EXPECT_NE(std::string::npos,
            p.find(std::string("Sys?Op\0SysOp\0a?b\0\x01INTL ", 21)));
  EXPECT_NE(std::string::npos, p.find("one\r?\x02?two\r"));
  // After the headers only the ends of the five fields (date, names,
  // subject, text) and the packet's end word.
  EXPECT_EQ(std::string(3, '\0'), p.substr(p.size() - 3));
  EXPECT_EQ(7, std::count(p.begin() + 58 + 14, p.end(), '\0'));
}

class PacketWriterTest : public ::testing::Test {
 protected:
  PacketWriterTest() : log_(host_) {
    settings_.values[static_cast<std::size_t>(Keyword::kPktDir)] = dir_.root();
  }
  std::vector<std::string> packets() {
    std::vector<std::string> names;
    DirEntry e;
    for (int r = host_.findFirst(dir_.path("*.*"), e, kSearchFiles); r == 0;
         r = host_.findNext(e)) {
      names.push_back(e.name);
    }
    return names;
  }
  // What the writer logged.
  std::string logged() {
    log_.flush();
    return host_.console;
  }
  TempDir dir_;
  TestHost host_;
  Settings settings_;
  Log log_;
  PacketOutbox outbox_{host_, posixProfile(), settings_, log_};
};

TEST_F(PacketWriterTest, APacketThatCannotBeFinishedLeavesNothingBehind) {
  // (the call that fails, what the log says)
  const struct {
    const char* call;
    const char* said;
  } cases[] = {
      {"syncFile", ".Error writing "},
      {"publishFile", ".Can't create packet in "},
      {"createFile", ".Can't create packet in "},
  };
  std::FILE* logFile = scratchStream();
  ASSERT_NE(nullptr, logFile);
  log_.attach(logFile, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    host_.console.clear();
    host_.clearFaults();
    host_.fail(c.call, "");
    outbox_.published = false;
    EXPECT_FALSE(writeNetmailPacket(outbox_, request()));
    EXPECT_EQ(std::vector<std::string>{}, packets());  // no temp, no packet
    EXPECT_FALSE(outbox_.published);
    EXPECT_NE(std::string::npos, logged().find(c.said)) << logged();
  }
  log_.attach(nullptr, false);
  std::fclose(logFile);
}

TEST_F(PacketWriterTest, SerialsGrowWithinOneHundredthAndNamesDiffer) {
  host_.seconds = 0x1000;
  host_.hundredths = 5;
  ASSERT_TRUE(writeNetmailPacket(outbox_, request()));
  // A clock set back: the writer waits up to 5 seconds for it to pass the
  // last serial, then takes the next number.
  host_.seconds = 0x1000 - 100;
  host_.ticking = true;
  ASSERT_TRUE(writeNetmailPacket(outbox_, request()));
  EXPECT_LE(host_.seconds, 0x1000 - 100 + 8);
  EXPECT_EQ((std::vector<std::string>{"00080005.pkt", "00080006.pkt"}),
            packets());
}

TEST_F(PacketWriterTest, WaitsBySleepingAndOnlyOnceForAClockBehind) {
  host_.seconds = 0x1000;
  host_.hundredths = 5;
  ASSERT_TRUE(writeNetmailPacket(outbox_, request()));
  // The same hundredth: one sleep until the next.
  ASSERT_TRUE(writeNetmailPacket(outbox_, request()));
  EXPECT_EQ(10, host_.slept);
  // Set back by a minute: the clock does not catch up within 5 seconds,
  // and the later packets of the run know it.
  host_.seconds = 0x1000 - 60;
  host_.slept = 0;
  ASSERT_TRUE(writeNetmailPacket(outbox_, request()));
  EXPECT_GE(host_.slept, 4900);
  EXPECT_LE(host_.slept, 5000);
  host_.slept = 0;
  ASSERT_TRUE(writeNetmailPacket(outbox_, request()));
  ASSERT_TRUE(writeNetmailPacket(outbox_, request()));
  EXPECT_EQ(0, host_.slept);
  EXPECT_EQ(
      (std::vector<std::string>{"00080005.pkt", "00080006.pkt", "00080007.pkt",
                                "00080008.pkt", "00080009.pkt"}),
      packets());
}

TEST_F(PacketWriterTest, ATakenNameCostsAnAttemptAndTenFail) {
  // A clock far behind: every serial is the last one plus 1.
  host_.seconds = 0x100;
  host_.ticking = true;
  outbox_.lastSerial = 0x7ffff;
  dir_.write("00080000.pkt", "someone else's");
  ASSERT_TRUE(writeNetmailPacket(outbox_, request()));
  EXPECT_EQ("someone else's", dir_.read("00080000.pkt"));
  EXPECT_EQ((std::vector<std::string>{"00080000.pkt", "00080001.pkt"}),
            packets());
  for (int i = 2; i <= 11; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.PKT", 0x80000 + i);
    dir_.write(name, "x");
  }
  EXPECT_FALSE(writeNetmailPacket(outbox_, request()));
  EXPECT_EQ(12u, packets().size());  // nothing of ours left behind
}

}  // namespace
}  // namespace ostrel
