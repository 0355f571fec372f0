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
#include "run/kill_report.h"

namespace ostrel {

struct RunState {
  RunState(Host& h, const BuildProfile& p, Settings& s, Log& l)
      : host(h),
        profile(p),
        settings(s),
        log(l),
        outbox(h, p, s, l),
        killReport(h, s, l) {}

  Host& host;
  const BuildProfile& profile;
  Settings& settings;
  Log& log;
  // The day number of the run's start date; every age and pause day uses it.
  std::int32_t today = 0;
  // The run's packets, and whether any was sent.
  PacketOutbox outbox;
  // What was killed, link by link.
  KillReport killReport;
  std::FILE* report = nullptr;  // REPORT, open during the link loop
};

}  // namespace ostrel
