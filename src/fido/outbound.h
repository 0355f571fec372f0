#pragma once

// Names in a BinkleyTerm-style outbound for one link: the flow-file template
// and the names derived from it (flow files, netmail, busy and call flags),
// the link's directory, and the nine file boxes. Pure text work, apart from
// the search for a box domain and the removal of empty directories.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "fido/address.h"
#include "platform/host.h"
#include "platform/profile.h"

namespace ostrel {

// Flow-file slots in scan order: six flavours, then the nine box lists.
inline constexpr std::string_view kFlowSlots = "cidfnh123456789";
inline constexpr std::size_t kFlowFileSlots = 6;
// Netmail flavours in scan order.
inline constexpr std::string_view kNetmailSlots = "cidonh";

// Appends the separator when `path` does not end with one.
std::string ensureTrailingSeparator(std::string path, char separator);

// The link's normal flow file (ending ".flo"): OUTBOUND, a zone directory
// ".zzz" outside the main zone, NNNNFFFF, and a point directory for points.
std::string flowFileTemplate(const BuildProfile& profile,
                             std::string_view outbound, const FtnAddress& link,
                             std::uint32_t mainZone);

// The template with its extension replaced by `extension` (three letters).
std::string withExtension(const std::string& flowTemplate,
                          std::string_view extension);
// The template with its flavour slot (first letter of the extension) set.
std::string withSlot(const std::string& flowTemplate, char slot);
// Flow file, netmail file, busy and call flag of the template.
std::string flowFileName(const std::string& flowTemplate, char slot);
std::string netmailFileName(const std::string& flowTemplate, char slot);
std::string busyFlagName(const std::string& flowTemplate);
std::string callFlagName(const std::string& flowTemplate);

// The directory holding the link's flow files, without a final separator.
std::string linkDirectory(const std::string& flowTemplate, char separator);

// Box names, "NNNNNNNN.PP" in base 32 (boxes 1 and 2) and "Z.N.F.P" (3, 4).
std::string baseBoxName(const BuildProfile& profile, std::string_view boxes,
                        const FtnAddress& link);
std::string baseHoldBoxName(const BuildProfile& profile, std::string_view boxes,
                            const FtnAddress& link);
std::string dottedBoxName(const BuildProfile& profile, std::string_view boxes,
                          const FtnAddress& link);
std::string dottedHoldBoxName(const BuildProfile& profile,
                              std::string_view boxes, const FtnAddress& link);
// Paths of the box directory's entries that the box domain search passed
// over, for the log.
struct PassedOver {
  // Holding a CR or LF: its boxes' lists would name files of its owner's
  // choosing.
  std::vector<std::string> badNames;
  // Without a form the program can hold (DirEntry::skipped): the name
  // shown for it may be another directory's.
  std::vector<std::string> withoutForm;
};

// "B/domain.Z.N.F.P." for boxes 5 to 9: the domain of the first entry the
// box directory holds for the link, else "DOMAIN". Entries passed over are
// added to `passedOver` when given.
std::string domainBoxPrefix(Host& host, const BuildProfile& profile,
                            std::string_view boxes, const FtnAddress& link,
                            PassedOver* passedOver = nullptr);
// Box `box` (1..9) of the link.
std::string boxDirectory(Host& host, const BuildProfile& profile,
                         std::string_view boxes, const FtnAddress& link,
                         int box);

// The nine boxes of the link, the box domain searched for once (names
// passed over go to `passedOver`, as with domainBoxPrefix).
std::array<std::string, 9> boxDirectories(Host& host,
                                          const BuildProfile& profile,
                                          std::string_view boxes,
                                          const FtnAddress& link,
                                          PassedOver* passedOver = nullptr);

// Removes the link's point directory, and its zone directory outside the
// main zone, when they are empty. The outbound itself is never removed.
void removeLinkDirectories(Host& host, const BuildProfile& profile,
                           const FtnAddress& link, std::uint32_t mainZone,
                           const std::string& linkDir);

// Creates `path` and every missing parent. Returns 0 when the directory
// exists afterwards, 1 when something in the way is no directory or a
// level cannot be created.
int makePath(Host& host, const BuildProfile& profile, const std::string& path);

}  // namespace ostrel
