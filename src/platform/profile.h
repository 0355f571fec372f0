#pragma once

// Everything the builds differ in, as data. The core reads these values and
// never asks which build it is; a new build is a new profile plus a host.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel {

// How a build searches directories where its host searches otherwise:
// the DOS, OS/2 and Win32 rules over the POSIX host (see SearchRules).
enum class SearchStyle { kHost, kDos, kOs2, kWin32 };

struct BuildProfile {
  // Names the build in the banner, the log's run header and the PID kludge.
  std::string_view versionText;
  // Width of each number of an address: a parsed value keeps its low bits.
  unsigned addressBits = 32;
  // Largest value a days or age field holds (16-bit builds: 32767).
  std::int32_t maxDays = INT32_MAX;
  // Capacity of a path value, counting the terminating NUL.
  std::size_t pathCapacity = 260;
  // Most LINK lines accepted; 0 means no limit.
  std::size_t maxLinks = 0;
  // A day below 10 in the netmail date is padded with '0' (else a space).
  bool packetDayZeroPadded = true;
  // A switch may also begin with '/' (not on POSIX, where that is a path).
  bool slashStartsSwitch = true;
  // The console title is saved, set to the version text and restored.
  bool setsConsoleTitle = false;
  // USECREATIME selects the creation-time search mode.
  bool honoursCreationTime = true;
  // The search rules laid over the host; kHost: the host's own.
  SearchStyle searchStyle = SearchStyle::kHost;
  // Directory separator used in every path the program builds.
  char separator = '\\';
  // Outbound names the program builds are in lower case.
  bool lowerCaseOutboundNames = false;
  // The Unix tool's ways: a relative control-file argument is taken from
  // where the program was started, the run works in its control file's
  // directory, the killed record lives beside the log, errors and the
  // usage after a bad switch go to standard error, and -h/--help and
  // -V/--version answer. Other builds keep the program directory.
  bool unixConventions = false;
  // Without an argument and without a control file beside the program:
  // the installed one (empty: none).
  std::string_view systemControlFile;
};

const BuildProfile& posixProfile();
const BuildProfile& win32Profile();
const BuildProfile& os2Profile();
const BuildProfile& dosProfile();

// `profile` as a build runs it on a host whose directory separator is
// `separator` (the DOS, OS/2 and Win32 builds on Linux use "/").
BuildProfile withSeparator(const BuildProfile& profile, char separator);

// The DOS, OS/2 or Win32 build's rules run on the POSIX host: "/" paths,
// and the build's own directory search laid over the host's.
BuildProfile overPosixHost(const BuildProfile& profile, SearchStyle style);

// Mask that keeps the low `profile.addressBits` bits of an address number.
std::uint32_t addressMask(const BuildProfile& profile);

// True for a path that does not start from the working directory: one
// that starts with the separator, or with a drive letter.
bool isAbsolutePath(const BuildProfile& profile, std::string_view path);

}  // namespace ostrel
