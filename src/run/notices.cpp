#include "run/notices.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/reason.h"
#include "io/replace_file.h"
#include "netmail/packet.h"

namespace ostrel {

namespace {

// The areafix password is used whichever category the notice is about; without usePacketPassword
// the packet gets none.
std::optional<std::string> linkPacketPassword(const LinkEntry& link) {
  if (link.usePacketPassword) {
    return link.areafixPassword;
  }
  return std::nullopt;
}

// The fields every notice about a link shares. Its packet comes from the
// link, as the link's requests do, and so carries the same packet password:
// a tosser that checks it would refuse the packet otherwise, and the sysop
// would never learn of the pause.
NetmailMessage noticeFor(const RunState& run, const LinkEntry& link) {
  NetmailMessage m;
  m.packetOrigin = link.address;
  m.packetDestination = run.settings.mainAddress;
  m.origin = link.fixAddress;
  m.destination = link.address;
  m.toName = "SysOp";
  m.fromName = "Ostrel";
  m.packetPassword = linkPacketPassword(link);
  return m;
}

const char* generatingAbout(bool unlink) {
  return unlink ? "Generating notify message about unlinking to "
                : "Generating notify message about pausing to ";
}

}  // namespace

NetmailMessage linkNotice(RunState& run, const LinkEntry& link,
                          std::string_view category, bool unlink) {
  run.log.line(1, {generatingAbout(unlink), "SysOp", " of ", link.addressText});
  const bool echoes = equalsNoCase(category, "echoes");
  std::string body = unlink ? "Your system was unlinked from all "
                            : "Your system was switched passive for ";
  body += category;
  if (!(echoes ? link.noKillEchoes : link.noKillFiles)) {
    body += " and your mail was killed";
  }
  body += " because you did not take your mail in ";
  const std::int32_t days =
      run.killReport.tally().oldestDays != 0
          ? run.killReport.tally().oldestDays
          : (echoes ? link.daysToKeepEchoes : link.daysToKeepFiles);
  body += std::to_string(days) + " days.";
  NetmailMessage m = noticeFor(run, link);
  m.subject =
      unlink ? "Your system was unlinked" : "Your system was switched passive";
  m.body = body;
  m.attribute = kAttributeKillSent;
  return m;
}

NetmailMessage sysopNotice(RunState& run, const LinkEntry& link,
                           std::string_view category, bool unlink) {
  run.log.line(1, {generatingAbout(unlink), "SysOp", " of ",
                   run.settings.text(Keyword::kAddress)});
  NetmailMessage m = noticeFor(run, link);
  m.destination = run.settings.mainAddress;
  m.subject = link.addressText;
  m.body = std::string(unlink ? "The above system was unlinked from "
                              : "The above system was switched passive for ") +
           std::string(category) + ".";
  return m;
}

bool sendLinkNotice(RunState& run, const LinkEntry& link,
                    std::string_view category, bool unlink) {
  return writeNetmailPacket(run.outbox,
                            linkNotice(run, link, category, unlink));
}

bool sendSysopNotice(RunState& run, const LinkEntry& link,
                     std::string_view category, bool unlink) {
  return writeNetmailPacket(run.outbox,
                            sysopNotice(run, link, category, unlink));
}

bool sendKilledFilesNotice(RunState& run, const LinkEntry& link,
                           const std::string& recordPath) {
  run.log.line(1, {"Generating notify message about killing to ", "SysOp",
                   " of ", link.addressText});
  const OpenedFile opened = run.host.openFile(recordPath, "rb");
  std::FILE* in = opened.file;
  if (in == nullptr) {
    run.log.failure(2, {"Can't open ", "temp killed info file"}, opened.status);
    return false;
  }
  std::optional<std::string> record = readStream(in);
  const std::string why = systemReason();
  std::fclose(in);
  if (!record) {
    run.log.failure(2, {"Error reading temp killed info file"}, why);
    return false;
  }
  NetmailMessage m = noticeFor(run, link);
  m.subject = "Files for you were killed";
  // The record's lines end in CR LF; a message's lines end in CR.
  std::string& body = *record;
  body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());
  m.body = std::move(body);
  m.attribute = kAttributeKillSent;
  return writeNetmailPacket(run.outbox, m);
}

}  // namespace ostrel
