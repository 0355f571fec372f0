#include "netmail/packet.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/reason.h"
#include "fido/outbound.h"
#include "io/replace_file.h"
#include "platform/dates.h"

namespace ostrel {

namespace {

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

// A NUL ends the field: one inside it would end the message early and
// leave the rest for the tosser to read as another message. None is ever
// put there; should one come, it is written as "?".
void putText(std::string& out, const std::string& text) {
  const std::size_t start = out.size();
  out += text;
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
               '\0', '?');
  out += '\0';
}

std::string packetHeader(const NetmailMessage& m, const LocalTime& now) {
  const FtnAddress& o = m.packetOrigin;
  const FtnAddress& d = m.packetDestination;
  std::string h;
  put16(h, o.node);
  put16(h, d.node);
  put16(h, static_cast<std::uint32_t>(now.year));
  put16(h, static_cast<std::uint32_t>(now.month - 1));
  put16(h, static_cast<std::uint32_t>(now.day));
  put16(h, static_cast<std::uint32_t>(now.hour));
  put16(h, static_cast<std::uint32_t>(now.minute));
  put16(h, static_cast<std::uint32_t>(now.second));
  put16(h, 300);  // baud
  put16(h, 2);    // packet type
  put16(h, o.net);
  put16(h, d.net);
  h += '\xff';  // product code, low byte
  h += '\xff';  // major revision
  std::string password = m.packetPassword.value_or("").substr(0, 8);
  password.resize(8, '\0');
  h += password;
  put16(h, o.zone);
  put16(h, d.zone);
  put16(h, 0);  // auxiliary net
  h += '\x00';  // capability word, byte-swapped copy
  h += '\x01';
  h += '\xff';  // product code, high byte
  h += '\xff';  // minor revision
  put16(h, 1);  // capability word: Type 2+
  put16(h, o.zone);
  put16(h, d.zone);
  put16(h, o.point);
  put16(h, d.point);
  h.append(4, '\0');  // product data
  return h;
}

std::string messageText(const BuildProfile& profile, const NetmailMessage& m,
                        std::uint32_t serial, bool tearline) {
  const FtnAddress& o = m.origin;
  const FtnAddress& d = m.destination;
  const auto node = [](const FtnAddress& a) {
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
           std::to_string(a.node);
  };
  char serialText[16];
  std::snprintf(serialText, sizeof serialText, "%08x", serial);
  std::string t = "\x01INTL " + node(d) + " " + node(o) + "\r";
  if (o.point != 0) {
    t += "\x01"
         "FMPT " +
         std::to_string(o.point) + "\r";
  }
  if (d.point != 0) {
    t += "\x01TOPT " + std::to_string(d.point) + "\r";
  }
  t += "\x01MSGID: " + formatAddress(o) + " " + serialText + "\r";
  t += "\x01PID: " + std::string(profile.versionText) + "\r";
  t += m.body + "\r";
  if (tearline) {
    t += "--- \r";
  }
  return t;
}

}  // namespace

std::string packetBytes(const BuildProfile& profile, const NetmailMessage& m,
                        std::uint32_t serial, const LocalTime& now,
                        bool tearline) {
  std::string p = packetHeader(m, now);
  put16(p, 2);  // message type
  put16(p, m.origin.node);
  put16(p, m.destination.node);
  put16(p, m.origin.net);
  put16(p, m.destination.net);
  put16(p, m.attribute);
  put16(p, 0);  // cost
  putText(p, packetDateString(profile, now));
  putText(p, m.toName);
  putText(p, m.fromName);
  putText(p, m.subject);
  putText(p, messageText(profile, m, serial, tearline));
  p.append(2, '\0');  // end of packet
  return p;
}

std::uint32_t nextPacketSerial(PacketOutbox& outbox) {
  Host& host = outbox.host;
  const std::int64_t start = host.currentSeconds();
  std::uint32_t candidate;
  for (;;) {
    const auto seconds = static_cast<std::uint32_t>(host.currentSeconds());
    const auto hundredths =
        static_cast<std::uint32_t>(host.currentHundredths());
    candidate = (seconds << 7) | (hundredths & 0x7f);
    if (candidate > outbox.lastSerial || outbox.clockBehind) {
      break;
    }
    if (host.currentSeconds() >= start + 5) {
      outbox.clockBehind = true;
      break;
    }
    // The next hundredth, looked for each millisecond: a packet takes a
    // millisecond or two to write, so a wait is seldom a whole hundredth.
    host.sleepMilliseconds(1);
  }
  if (candidate <= outbox.lastSerial) {
    candidate = outbox.lastSerial + 1;
  }
  outbox.lastSerial = candidate;
  return candidate;
}

namespace {

// The flag file tells the tosser that packets wait; it is made before each
// packet appears (quietly: the run's end says "Creating flag").
void raiseFlag(PacketOutbox& outbox) {
  if (outbox.settings.flagSet &&
      outbox.host.createExclusive(outbox.settings.text(Keyword::kFlag)).ok()) {
    outbox.flagMadeEarly = true;
  }
}

}  // namespace

bool writeNetmailPacket(PacketOutbox& outbox, const NetmailMessage& message,
                        const std::function<void()>& beforePublish) {
  Host& host = outbox.host;
  const std::string dir = ensureTrailingSeparator(
      outbox.settings.text(Keyword::kPktDir), outbox.profile.separator);
  std::string why;  // of the last attempt that failed
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::uint32_t serial = nextPacketSerial(outbox);
    char name[16];
    std::snprintf(name, sizeof name, "%08x", serial);
    const std::string final = dir + name + ".pkt";
    if (host.pathKind(final) != PathKind::kNone) {
      continue;  // taken: costs an attempt
    }
    const std::string temp = dir + name + ".tmp";
    // Made before the file, so that a failed allocation leaves none.
    const std::string bytes =
        packetBytes(outbox.profile, message, serial, host.localNow(),
                    outbox.settings.yes(Keyword::kUseTearline));
    // Packets carry passwords: not for other users' eyes.
    const OpenedFile made = host.createFile(temp, "wb", {}, true);
    std::FILE* out = made.file;
    if (out == nullptr) {
      why = creationFailure(made.status);
      continue;
    }
    const bool wrote = writeText(out, bytes);
    const HostStatus synced = wrote ? host.syncFile(out) : HostStatus();
    if (std::fclose(out) != 0 || !wrote || !synced.ok()) {
      const std::string why = synced.ok() ? systemReason() : synced.reason();
      // A full disk: no partial packet is ever left for the tosser.
      std::ignore = host.deleteFile(temp);
      outbox.log.failure(1, {"Error writing ", temp}, why);
      return false;
    }
    raiseFlag(outbox);
    if (beforePublish) {
      beforePublish();
    }
    const HostStatus published = host.publishFile(temp, final);
    if (published.ok()) {
      outbox.published = true;
      return true;
    }
    why = published.reason();
    std::ignore = host.deleteFile(temp);
  }
  // Said, so that a request or notice that never left is not taken for sent.
  outbox.log.failure(1, {"Can't create packet in ", dir}, why);
  return false;
}

void removeLeftTemporaries(PacketOutbox& outbox) {
  Host& host = outbox.host;
  const std::string dir = ensureTrailingSeparator(
      outbox.settings.text(Keyword::kPktDir), outbox.profile.separator);
  const auto now = (static_cast<std::uint32_t>(host.currentSeconds()) << 7) |
                   static_cast<std::uint32_t>(host.currentHundredths() & 0x7f);
  const LocalTime localNow = host.localNow();
  constexpr std::uint32_t kMinuteOfSerials = 60u << 7;
  // A serial holds the time in seconds modulo 2^25. Ours is written at the
  // moment its name stands for, so its time stamp is that moment within a
  // few seconds, or an hour away when daylight saving time began or ended
  // since (the stamp is local time, the serial is not). A file still being
  // written, minutes after its name's time, is another program's.
  constexpr std::int64_t kSerialPeriod = std::int64_t{1} << 25;
  constexpr std::int64_t kFewSeconds = 10;
  const auto nearlyEqual = [](std::int64_t gap, std::int64_t to) {
    std::int64_t off = (gap - to) % kSerialPeriod;
    if (off < 0) {
      off += kSerialPeriod;
    }
    return off <= kFewSeconds || off >= kSerialPeriod - kFewSeconds;
  };
  std::vector<std::string> left;
  DirEntry entry;
  for (int found = host.findFirst(dir + "????????.tmp", entry, kSearchFiles);
       found == 0; found = host.findNext(entry)) {
    const std::string_view name = entry.name;
    const std::string_view digits = name.substr(0, 8);
    if (name.size() != 12 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") !=
            std::string_view::npos) {
      continue;  // not of our naming
    }
    const auto serial = static_cast<std::uint32_t>(
        std::stoul(std::string(digits), nullptr, 16));
    // Serials wrap with the clock: the differences, taken the same way,
    // say how far from now the serial lies, before or after.
    if (now - serial < kMinuteOfSerials || serial - now < kMinuteOfSerials) {
      continue;  // another run may be writing it now
    }
    // Another program's file of the same form is left alone: its time would
    // have to match its name.
    const std::int64_t serialAge = (now - serial) >> 7;
    const std::int64_t gap = fileAgeSeconds(entry, localNow) - serialAge;
    if (nearlyEqual(gap, 0) || nearlyEqual(gap, 3600) ||
        nearlyEqual(gap, -3600)) {
      left.push_back(dir + entry.name);
    }
  }
  host.findClose(entry);
  for (const std::string& path : left) {
    outbox.log.line(
        1, {"Removing packet temp file left by an earlier run ", path});
    if (const HostStatus deleted = host.deleteFile(path); !deleted.ok()) {
      outbox.log.failure(2, {"Can't delete ", path}, deleted,
                         Log::Counts::kUnlessMissing);
    }
  }
}

}  // namespace ostrel
