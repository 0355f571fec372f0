#pragma once

// The state of one run, passed by reference to every stage so that one
// process can perform many runs (the tests do).

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/settings.h"
#include "log/log.h"
#include "netmail/packet.h"
#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

struct RunState {
  RunState(Host& h, const BuildProfile& p, Settings& s, Log& l)
      : host(h), profile(p), settings(s), log(l), outbox(h, p, s, l) {}

  Host& host;
  const BuildProfile& profile;
  Settings& settings;
  Log& log;
  // The day number of the run's start date; every age and pause day uses it.
  std::int32_t today = 0;
  // The run's packets, and whether any was sent.
  PacketOutbox outbox;
  std::FILE* report = nullptr;      // REPORT, open during the link loop
  std::FILE* killedInfo = nullptr;  // KILLEDINFO, open during the link loop
  // The current link's block of the kill report, held until the link is
  // done so that a block in which nothing was killed never reaches the file.
  std::string killBlock;
  bool killBlockOpen = false;
  long killReportLength = 0;
  // "killed.$$$" while a notified link is cleaned, and where it lives.
  std::FILE* killedRecord = nullptr;
  std::string killedRecordPath = "killed.$$$";
};

}  // namespace ostrel
