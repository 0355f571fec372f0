#pragma once

// One-message netmail packets (a Type 2+ header and one packed message with
// the INTL, FMPT, TOPT, MSGID and PID lines) written into the packet
// directory for the system's own tosser.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/settings.h"
#include "fido/address.h"
#include "log/log.h"
#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

struct NetmailMessage {
  FtnAddress packetOrigin;       // the link, or the SUPERUSER for it
  FtnAddress packetDestination;  // the main address
  FtnAddress origin;
  FtnAddress destination;
  std::string toName;
  std::string fromName;
  std::string subject;
  std::string body;                           // lines separated by CR
  std::optional<std::string> packetPassword;  // first 8 characters used
  std::uint16_t attribute = 0;
};

inline constexpr std::uint16_t kAttributeKillSent = 0x0080;

// The whole packet file for `message` with serial `serial`, dated `now`.
std::string packetBytes(const BuildProfile& profile,
                        const NetmailMessage& message, std::uint32_t serial,
                        const LocalTime& now, bool tearline);

// Where a run's packets go (PKTDIR, with the FLAG file beside them) and
// what it has sent so far: serials only grow within a run.
struct PacketOutbox {
  PacketOutbox(Host& h, const BuildProfile& p, const Settings& s, Log& l)
      : host(h), profile(p), settings(s), log(l) {}

  Host& host;
  const BuildProfile& profile;
  const Settings& settings;  // PKTDIR, FLAG, USETEARLINE
  Log& log;
  // The last packet serial issued.
  std::uint32_t lastSerial = 0;
  // A packet waited in vain for the clock to pass the last serial: the
  // clock is behind, and later packets of the run do not wait again.
  bool clockBehind = false;
  // The flag file was made before a packet that then may not have appeared.
  bool flagMadeEarly = false;
  // A packet was published; decides the flag file at the end of the run.
  bool published = false;
};

// The next packet serial: the time in seconds shifted left by 7 bits with
// the hundredths below, strictly above the last one of the run. It sleeps
// until the clock passes the last serial, 5 seconds at most; a clock that
// does not is behind, and from then on the run takes the last serial + 1.
std::uint32_t nextPacketSerial(PacketOutbox& outbox);

// Removes the temporary files of packets ("%08x.tmp", named by their
// serial) that an earlier run left in PKTDIR when it was killed: a tosser
// may take them for junk, and nothing else ever removes them. Only those
// whose serial says they are a minute old or older (another run working on
// the same PKTDIR right now keeps its own), and whose time stamp is the
// time their serial stands for (another program's "%08x.tmp" stays). Each
// is said in the log.
void removeLeftTemporaries(PacketOutbox& outbox);

// Writes `message` as a new packet in PKTDIR. The packet is written under a
// temporary name and appears under its final name ("%08x.pkt", a name that
// did not exist) only when complete; up to 10 names are tried. Returns false
// when no packet was written (nothing is left behind then).
//
// Before the packet gets its name, the flag file (FLAG) is made and
// `beforePublish` runs, so that what the packet stands for is on disk first:
// a crash may leave a record or a flag without its packet, never a packet
// that nobody is told of (unless the record itself cannot be written, which
// it says; the packet goes all the same).
bool writeNetmailPacket(PacketOutbox& outbox, const NetmailMessage& message,
                        const std::function<void()>& beforePublish = {});

}  // namespace ostrel
