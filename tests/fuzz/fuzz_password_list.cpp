// The password list (PASSWORDLST): "address password" lines that fill the
// "*" passwords of the links.
//
// Properties: no crash; only a password that was "*" changes; every
// password fits its capacity afterwards.

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/links.h"
#include "config/loader.h"
#include "fuzz_support.h"
#include "platform/profile.h"

using namespace ostrel;

namespace {

// Links of every shape a list can name: nodes, points, other zones, partial
// addresses completed from the main address, and fixed passwords.
constexpr std::string_view kControl =
    "ADDRESS 2:463/68\nOUTBOUND out\nPKTDIR pkt\nLOG ostrel.log\n"
    "AREAFIX AreaFix %PAUSE -*\nALLFIX AllFix %PAUSE -*\n"
    "LINK 2:463/52 * 14 * 30\n"
    "LINK 2:463/70 Secret 14 * 30\n"
    "LINK .10 * 14 -- 30\n"
    "LINK 1:100/1 * 14 * 30\n"
    "LINK 65535:65535/65535.65535 * 14 * 30\n"
    "LINK 52 - 14 + 30\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const BuildProfile& profile =
      size > 0 && (data[0] & 1) != 0 ? dosProfile() : posixProfile();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Settings settings;
  if (parseControlText(profile, kControl, settings)) {
    fuzz::fail("the fixed control file was rejected");
  }
  const std::vector<LinkEntry> before = settings.links;
  applyPasswordList(settings, profile, input);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const LinkEntry& was = before[i];
    const LinkEntry& now = settings.links[i];
    fuzz::check(now.areafixPassword.size() < kShortTextCapacity &&
                    now.allfixPassword.size() < kShortTextCapacity,
                "a password beyond its capacity", input);
    fuzz::check(was.areafixPassword == "*" ||
                    was.areafixPassword == now.areafixPassword,
                "a password that was not \"*\" changed", input);
    fuzz::check(
        was.allfixPassword == "*" || was.allfixPassword == now.allfixPassword,
        "a password that was not \"*\" changed", input);
  }
  return 0;
}
