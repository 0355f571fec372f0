// The control-file reader: both passes, the checks between them, every
// record grammar (LINK, AREAFIX/ALLFIX, AKA, SUPERUSER, KILLDIR, KILLFILE,
// NOKILLFILE) and the steps that complete the link table, then the
// configuration dump, for each build's profile.
//
// Properties: no crash or sanitizer report; an accepted file has a link,
// every stored value fits the capacity its format gives, and each link's
// address text parses back to the link's address.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/dump.h"
#include "config/links.h"
#include "config/loader.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "log/log.h"
#include "platform/profile.h"

using namespace ostrel;

namespace {

const BuildProfile& profileFor(std::uint8_t selector) {
  switch (selector % 4) {
    case 0:
      return posixProfile();
    case 1:
      return win32Profile();
    case 2:
      return os2Profile();
    default:
      return dosProfile();
  }
}

void checkAccepted(const BuildProfile& profile, const Settings& s,
                   std::string_view input) {
  fuzz::check(!s.links.empty(), "accepted without a link", input);
  fuzz::check(profile.maxLinks == 0 || s.links.size() <= profile.maxLinks,
              "more links than the build allows", input);
  const std::uint32_t mask = addressMask(profile);
  for (const LinkEntry& link : s.links) {
    fuzz::check(link.addressText.size() < kAddressTextCapacity,
                "address text beyond its capacity", input);
    fuzz::check(link.areafixPassword.size() < kShortTextCapacity &&
                    link.allfixPassword.size() < kShortTextCapacity,
                "password beyond its capacity", input);
    fuzz::check(link.daysToKeepEchoes != 0 && link.daysToKeepFiles != 0 &&
                    link.daysToKeepNetmail != 0,
                "a days field of 0 was accepted", input);
    fuzz::check(link.daysToKeepEchoes <= profile.maxDays &&
                    link.daysToKeepFiles <= profile.maxDays,
                "a days field beyond the build's range", input);
    fuzz::check(!(link.killAllEchoes && link.noKillEchoes) &&
                    !(link.killAllFiles && link.noKillFiles),
                "# and N together were accepted", input);
    std::string text = link.addressText;
    FtnAddress again;
    fuzz::check(parseAddress(text, s.mainAddress, again, mask) == 0 &&
                    again == link.address,
                "a link's address text does not parse to its address", input);
  }
  for (const RobotEntry* robot : {&s.areafix, &s.allfix}) {
    fuzz::check(!robot->name.empty() &&
                    robot->name.size() < kShortTextCapacity &&
                    robot->pauseCommand.size() < kShortTextCapacity &&
                    robot->unlinkCommand.size() < kShortTextCapacity,
                "area manager field beyond its capacity", input);
  }
  fuzz::check(s.superUser.password.size() < kShortTextCapacity,
              "superuser password beyond its capacity", input);
  const auto& table = keywordTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::size_t capacity =
        table[i].kind == ValueKind::kAddress  ? kAddressTextCapacity
        : table[i].kind == ValueKind::kPath   ? profile.pathCapacity
        : table[i].kind == ValueKind::kNumber ? kNumberCapacity
                                              : kYesNoCapacity;
    fuzz::check(s.values[i].size() < capacity, "value beyond its capacity",
                input);
  }
  for (const KillDirEntry& d : s.killDirs) {
    fuzz::check(d.days != 0 && d.path.size() < profile.pathCapacity,
                "bad KILLDIR accepted", input);
  }
  for (const KillFileEntry& f : s.killFiles) {
    fuzz::check(f.hours != 0 && f.path.size() < profile.pathCapacity,
                "bad KILLFILE accepted", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const BuildProfile& profile = profileFor(data[0]);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1,
                               size - 1);
  Settings settings;
  if (parseControlText(profile, input, settings)) {
    return 0;  // rejected with a message: fine
  }
  // The loader's completion steps, as loadConfiguration runs them.
  if (findDuplicateLink(settings.links)) {
    return 0;
  }
  if (settings.yes(Keyword::kSortLinks)) {
    sortLinks(settings.links);
  }
  chooseOwnAddresses(settings);
  checkAccepted(profile, settings, input);
  static std::unique_ptr<Host> host = makeHost();
  Log log(*host);  // attached to nothing: the dump is formatted, not kept
  dumpConfiguration(log, settings, "ostrel.ctl");
  return 0;
}
