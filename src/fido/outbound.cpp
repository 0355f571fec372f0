#include "fido/outbound.h"

#include <cstdio>
#include <tuple>

#include "base/display_text.h"

namespace ostrel {

namespace {

// `width` is a minimum: 0x12345 at width 4 gives five digits. Eight digits are the most a 32-bit
// value needs, so the buffer suffices.
std::string hex(std::uint32_t value, int width, bool lower) {
  char text[16];
  std::snprintf(text, sizeof text, lower ? "%0*x" : "%0*X", width, value);
  return text;
}

// A base-32 digit; the leading digit of a group is not reduced, so a large
// number runs on past "V" in the character set.
char base32Digit(std::uint32_t d) {
  return static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
}

// 2:5020/1234.0 gives "024SS16I.00": zone 0 and 2; net 5020 = 4*1024 + 28*32 + 28, hence 4SS; node
// 1234 = 1*1024 + 6*32 + 18, hence 16I.
std::string base32Name(const FtnAddress& a) {
  std::string name;
  name += base32Digit(a.zone / 32);
  name += base32Digit(a.zone % 32);
  name += base32Digit(a.net / 1024);
  name += base32Digit((a.net % 1024) / 32);
  name += base32Digit(a.net % 32);
  name += base32Digit(a.node / 1024);
  name += base32Digit((a.node % 1024) / 32);
  name += base32Digit(a.node % 32);
  name += '.';
  name += base32Digit(a.point / 32);
  name += base32Digit(a.point % 32);
  return name;
}

std::string dotted(const FtnAddress& a) {
  return std::to_string(a.zone) + '.' + std::to_string(a.net) + '.' +
         std::to_string(a.node) + '.' + std::to_string(a.point);
}

std::string boxBase(const BuildProfile& profile, std::string_view boxes) {
  return ensureTrailingSeparator(std::string(boxes), profile.separator);
}

}  // namespace

std::string ensureTrailingSeparator(std::string path, char separator) {
  if (path.empty() || path.back() != separator) {
    path += separator;
  }
  return path;
}

std::string flowFileTemplate(const BuildProfile& profile,
                             std::string_view outbound, const FtnAddress& link,
                             std::uint32_t mainZone) {
  // Governs the hex digits and the point directory's extension; ".flo" is lower case either way.
  const bool lower = profile.lowerCaseOutboundNames;
  std::string path =
      ensureTrailingSeparator(std::string(outbound), profile.separator);
  if (link.zone != mainZone) {
    // The final separator becomes the dot of the zone extension, so "/out/" turns into "/out.01f/"
    // for zone 31, a directory beside the outbound and not inside it.
    path.back() = '.';
    // hex pads to three digits but does not shorten; zone 4096 is "1000" and is cut to "100".
    path += hex(link.zone, 3, lower).substr(0, 3);
    path += profile.separator;
  }
  path += hex(link.net, 4, lower) + hex(link.node, 4, lower);
  if (link.point != 0) {
    path += lower ? ".pnt" : ".PNT";
    path += profile.separator;
    // The point's file is named by the point alone, in eight digits: point 10 gives "0000000a".
    // Net and node are already in the directory name.
    path += "0000" + hex(link.point, 4, lower);
  }
  return path + ".flo";
}

std::string withExtension(const std::string& flowTemplate,
                          std::string_view extension) {
  // Drops three letters and keeps the dot, so the template must end in a three-letter extension
  // and `extension` comes without a dot.
  return flowTemplate.substr(0, flowTemplate.size() - 3) +
         std::string(extension);
}

std::string withSlot(const std::string& flowTemplate, char slot) {
  std::string name = flowTemplate;
  name[name.size() - 3] = slot;
  return name;
}

std::string flowFileName(const std::string& flowTemplate, char slot) {
  return withSlot(flowTemplate, slot);
}

std::string netmailFileName(const std::string& flowTemplate, char slot) {
  // The extension goes in first, since it would overwrite the slot: "flo" becomes "cut", then 'h'
  // makes it "hut".
  return withSlot(withExtension(flowTemplate, "cut"), slot);
}

std::string busyFlagName(const std::string& flowTemplate) {
  return withExtension(flowTemplate, "bsy");
}

std::string callFlagName(const std::string& flowTemplate) {
  return withExtension(flowTemplate, "csy");
}

std::string linkDirectory(const std::string& flowTemplate, char separator) {
  // The template's last component is the flow file; cutting at its
  // separator also holds when a number needed more than four digits.
  const std::size_t cut = flowTemplate.rfind(separator);
  // Empty when the template holds no separator at all.
  return cut == std::string::npos ? std::string() : flowTemplate.substr(0, cut);
}

std::string baseBoxName(const BuildProfile& profile, std::string_view boxes,
                        const FtnAddress& link) {
  return boxBase(profile, boxes) + base32Name(link);
}

std::string baseHoldBoxName(const BuildProfile& profile, std::string_view boxes,
                            const FtnAddress& link) {
  return baseBoxName(profile, boxes, link) + "H";
}

std::string dottedBoxName(const BuildProfile& profile, std::string_view boxes,
                          const FtnAddress& link) {
  return boxBase(profile, boxes) + dotted(link);
}

std::string dottedHoldBoxName(const BuildProfile& profile,
                              std::string_view boxes, const FtnAddress& link) {
  return dottedBoxName(profile, boxes, link) + ".H";
}

std::string domainBoxPrefix(Host& host, const BuildProfile& profile,
                            std::string_view boxes, const FtnAddress& link,
                            PassedOver* passedOver) {
  const std::string base = boxBase(profile, boxes);
  DirEntry entry;
  std::string domain = "DOMAIN";
  // The dot before the address keeps zone 12 from matching a search for zone 2. The last star
  // takes any flavour, as only the domain is wanted.
  int found = host.findFirst(base + "*." + dotted(link) + ".*", entry,
                             kSearchDirectories);
  if (passedOver != nullptr) {
    for (const std::string& name : entry.skipped) {
      passedOver->withoutForm.push_back(base + name);
    }
  }
  for (; found == 0; found = host.findNext(entry)) {
    if (!holdsLineBreak(entry.name)) {
      // "fidonet.2.5020.1234.0.hold" yields "fidonet"; the search ends with this first usable
      // entry.
      domain = entry.name.substr(0, entry.name.find('.'));
      break;
    }
    if (passedOver != nullptr) {
      passedOver->badNames.push_back(base + entry.name);
    }
  }
  // Reached both after the break and when the entries run out, so the search is closed on either
  // path.
  host.findClose(entry);
  return base + domain + "." + dotted(link) + ".";
}

namespace {
// In the order of boxes 5 to 9, indexed by box - 5; reordering would rename the boxes.
const char* const kFlavours[] = {"immed", "crash", "direct", "normal", "hold"};
}  // namespace

std::array<std::string, 9> boxDirectories(Host& host,
                                          const BuildProfile& profile,
                                          std::string_view boxes,
                                          const FtnAddress& link,
                                          PassedOver* passedOver) {
  std::array<std::string, 9> dirs;
  for (int box = 1; box <= 4; ++box) {
    // Boxes 1 to 4 follow from the address alone and cause no search.
    dirs[box - 1] = boxDirectory(host, profile, boxes, link, box);
  }
  // The box directory does not change between the five boxes: one search.
  const std::string prefix =
      domainBoxPrefix(host, profile, boxes, link, passedOver);
  for (int box = 5; box <= 9; ++box) {
    dirs[box - 1] = prefix + kFlavours[box - 5];
  }
  return dirs;
}

std::string boxDirectory(Host& host, const BuildProfile& profile,
                         std::string_view boxes, const FtnAddress& link,
                         int box) {
  switch (box) {
    case 1:
      return baseBoxName(profile, boxes, link);
    case 2:
      return baseHoldBoxName(profile, boxes, link);
    case 3:
      return dottedBoxName(profile, boxes, link);
    case 4:
      return dottedHoldBoxName(profile, boxes, link);
    default:
      // `box` must be 5 to 9 here, the range kFlavours covers. Each call searches again and
      // reports no passed-over names; boxDirectories does both better for the whole set.
      return domainBoxPrefix(host, profile, boxes, link) + kFlavours[box - 5];
  }
}

void removeLinkDirectories(Host& host, const BuildProfile& profile,
                           const FtnAddress& link, std::uint32_t mainZone,
                           const std::string& linkDir) {
  std::string dir = linkDir;
  if (link.point != 0) {
    std::ignore = host.removeDirectory(dir);
  }
  if (link.zone != mainZone) {
    if (link.point != 0) {
      dir = linkDirectory(dir, profile.separator);  // one level up
    }
    std::ignore = host.removeDirectory(dir);
  }
}

int makePath(Host& host, const BuildProfile& profile, const std::string& path) {
  const std::string full = ensureTrailingSeparator(path, profile.separator);
  // Mostly the whole path is there already: one question, not one a level.
  if (host.pathKind(full.substr(0, full.size() - 1)) == PathKind::kDirectory) {
    return 0;
  }
  std::size_t pos = full.size() > 1 && full[1] == ':' ? 3 : 1;
  while ((pos = full.find(profile.separator, pos)) != std::string::npos) {
    const std::string level = full.substr(0, pos);
    switch (host.pathKind(level)) {
      case PathKind::kDirectory:
        break;
      case PathKind::kNone:
        if (!host.makeDirectory(level).ok()) {
          return 1;
        }
        break;
      default:
        return 1;
    }
    ++pos;
  }
  return 0;
}

}  // namespace ostrel
