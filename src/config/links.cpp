#include "config/links.h"

#include <algorithm>
#include <unordered_map>

#include "base/ascii.h"
#include "config/text.h"

namespace ostrel {

namespace {

constexpr const char* kMissingValue = "missing value.";
constexpr const char* kTooLong = "value too long.";
constexpr const char* kInvalidAddress = "invalid address.";
constexpr const char* kBadFixAddress = "fix address not recognized";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bounds are the range of a two's complement number with maxDays as its maximum, for example
// -32768 to 32767. Callers refuse a result of 0.
std::int32_t days(const BuildProfile& profile, std::string_view text) {
  return wholeDecimal(text, -profile.maxDays - 1, profile.maxDays);
}

// Parses an echomail (`files` false) or file days field: "#", "U" and "N"
// prefixes, then the days.
RecordError parseDaysField(const ParseContext& ctx, std::string_view token,
                           bool files, LinkEntry& link) {
  const std::string what = files ? "files" : "echoes";
  const std::string notRecognized =
      "days_to_keep for " + what + " not recognized.";
  bool hash = false;
  bool unlink = false;
  bool noKill = false;
  // Each turn strips at most one "#", one "U" and one "N", in that order, and the loop repeats
  // until a digit leads. "#U21" takes one turn, "NU14" two, so the order is free and repeats do no
  // harm. A lone "#" ends up empty and is refused, as is a minus sign.
  while (token.empty() || !isDigit(token.front())) {
    if (token.empty()) {
      return notRecognized;
    }
    const char c = upperCase(token.front());
    if (c != '#' && c != 'N' && c != 'U') {
      return notRecognized;
    }
    if (!token.empty() && token.front() == '#') {
      hash = true;
      token.remove_prefix(1);
    }
    if (!token.empty() && upperCase(token.front()) == 'U') {
      unlink = true;
      token.remove_prefix(1);
    }
    if (!token.empty() && upperCase(token.front()) == 'N') {
      noKill = true;
      token.remove_prefix(1);
    }
  }
  // The checks from here on come before any field of `link` is set, so a refused token leaves its
  // days and markers as they were.
  if (hash && noKill) {
    return std::string("# and N for days_to_keep can't be used together");
  }
  const std::int32_t value = days(ctx.profile, token);
  if (value == 0) {
    return notRecognized;
  }
  const RobotEntry& robot = files ? ctx.settings.allfix : ctx.settings.areafix;
  // "U" needs a command to send, so the AREAFIX or ALLFIX line has to be parsed before a LINK that
  // uses it.
  if (unlink && robot.unlinkCommand.empty()) {
    return std::string("unlink command for ") + (files ? "allfix" : "areafix") +
           " not defined";
  }
  (files ? link.daysToKeepFiles : link.daysToKeepEchoes) = value;
  (files ? link.killAllFiles : link.killAllEchoes) = hash;
  (files ? link.unlinkFileEchoes : link.unlinkEchoes) = unlink;
  (files ? link.noKillFiles : link.noKillEchoes) = noKill;
  return std::nullopt;
}

// A token that begins with "(": the own address facing the link.
RecordError parseFixAddress(const ParseContext& ctx, std::string_view token,
                            LinkEntry& link) {
  token.remove_prefix(1);
  // The closing bracket is optional: "(68.1)" and "(68.1" give the same address.
  if (!token.empty() && token.back() == ')') {
    token.remove_suffix(1);
  }
  std::string text(token);
  if (parseAddress(text, ctx.settings.mainAddress, link.fixAddress,
                   addressMask(ctx.profile)) != 0) {
    return refusedAddress(kBadFixAddress, token, ctx.profile,
                          &ctx.settings.mainAddress);
  }
  // Tells chooseOwnAddresses to leave this link's address alone.
  link.fixAddressGiven = true;
  return std::nullopt;
}

RecordError parsePassword(std::string_view token, std::string& field) {
  // "--" stands for an empty password. Everything else is stored as written, also "*", which
  // applyPasswordList later looks for.
  if (token == "--") {
    field.clear();
    return std::nullopt;
  }
  if (!copyValue(field, token, kShortTextCapacity)) {
    return std::string(kTooLong);
  }
  return std::nullopt;
}

RecordError parseLinkAddress(const ParseContext& ctx, std::string_view token,
                             LinkEntry& link) {
  // The prefix letters may come in any order and in either case, and the first other character
  // starts the address: "NS2:463/52" sets two flags and leaves "2:463/52".
  while (!token.empty()) {
    const char c = upperCase(token.front());
    if (c == '#') {
      link.killAll = true;
    } else if (c == 'N') {
      link.notifyLink = true;
    } else if (c == 'S') {
      link.sortFlowFiles = true;
    } else if (c == 'P') {
      link.usePacketPassword = true;
    } else {
      break;
    }
    token.remove_prefix(1);
  }
  std::string text(token);
  if (parseAddress(text, ctx.settings.mainAddress, link.address,
                   addressMask(ctx.profile)) != 0) {
    return refusedAddress(kInvalidAddress, token, ctx.profile,
                          &ctx.settings.mainAddress);
  }
  // parseAddress has completed `text` by now, so with the main address 2:463/68 a written "53" is
  // stored as "2:463/53.0". findDuplicateLink relies on this, since it compares these texts.
  if (!copyValue(link.addressText, text, kAddressTextCapacity)) {
    return std::string(kTooLong);
  }
  return std::nullopt;
}

// The netmail days (token 6): one "#" allowed, then a number other than 0.
RecordError parseNetmailDays(const ParseContext& ctx, std::string_view token,
                             LinkEntry& link) {
  if (!token.empty() && token.front() == '#') {
    link.killAllNetmail = true;
    token.remove_prefix(1);
  }
  link.daysToKeepNetmail = days(ctx.profile, token);
  if (link.daysToKeepNetmail == 0) {
    return std::string("days_to_keep for netmail not recognized.");
  }
  return std::nullopt;
}

}  // namespace

// Parses the address a second time without its domain, to learn whether the domain was the only
// trouble. If so, the refusal loses its full stop and a hint follows: "2:463/68@fidonet" gives:
// invalid address: the domain "@fidonet" is not taken; write 2:463/68. Otherwise the plain refusal
// is returned. Without `defaults` the address has to be a full one.
std::string refusedAddress(std::string_view refusal, std::string_view text,
                           const BuildProfile& profile,
                           const FtnAddress* defaults) {
  const std::optional<DomainSplit> split = splitDomain(text);
  if (!split) {
    return std::string(refusal);
  }
  // Parsing gets a copy because it may rewrite its text, and the hint has to quote what was
  // written.
  std::string address(split->address);
  FtnAddress parsed;
  const int failed =
      defaults != nullptr
          ? parseAddress(address, *defaults, parsed, addressMask(profile))
          : parseFullAddress(address, parsed, addressMask(profile));
  if (failed != 0) {
    return std::string(refusal);
  }
  if (!refusal.empty() && refusal.back() == '.') {
    refusal.remove_suffix(1);
  }
  return std::string(refusal) + ": the domain \"@" +
         std::string(split->domain) + "\" is not taken; write " +
         std::string(split->address) + ".";
}

RecordError parseRobotLine(std::string_view rest, RobotEntry& robot) {
  std::string name;
  rest = nextToken(rest, name);
  // A name alone is refused, but a name with only a pause command passes: the unlink command is
  // then empty, which parseDaysField checks for when a link uses "U".
  if (rest.empty()) {
    return std::string(kMissingValue);
  }
  rest = trimEnd(rest);
  if (!copyValue(robot.name, name, kShortTextCapacity)) {
    return std::string(kTooLong);
  }
  std::string pause;
  rest = nextToken(rest, pause);
  if (!copyValue(robot.pauseCommand, pause, kShortTextCapacity) ||
      !copyValue(robot.unlinkCommand, rest, kShortTextCapacity)) {
    return std::string(kTooLong);
  }
  return std::nullopt;
}

namespace {

// The tokens of a LINK line; on a failure `token` is the token at fault
// (for a missing one, the last token the line has).
RecordError parseLinkTokens(const ParseContext& ctx, std::string_view rest,
                            std::string& token, LinkEntry& link) {
  rest = nextToken(rest, token);
  if (rest.empty()) {
    return std::string(kMissingValue);
  }
  if (RecordError e = parseLinkAddress(ctx, token, link)) {
    return e;
  }
  rest = nextToken(rest, token);
  if (rest.empty()) {
    return std::string(kMissingValue);
  }
  if (RecordError e = parsePassword(token, link.areafixPassword)) {
    return e;
  }
  rest = nextToken(rest, token);
  if (rest.empty()) {
    return std::string(kMissingValue);
  }
  if (RecordError e = parseDaysField(ctx, token, false, link)) {
    return e;
  }
  rest = nextToken(rest, token);
  if (rest.empty()) {
    return std::string(kMissingValue);
  }
  if (RecordError e = parsePassword(token, link.allfixPassword)) {
    return e;
  }
  rest = nextToken(rest, token);
  if (RecordError e = parseDaysField(ctx, token, true, link)) {
    return e;
  }
  if (rest.empty()) {
    return std::nullopt;
  }
  rest = nextToken(rest, token);
  if (!token.empty() && token.front() == '(') {
    return parseFixAddress(ctx, token, link);
  }
  if (RecordError e = parseNetmailDays(ctx, token, link)) {
    return e;
  }
  if (rest.empty()) {
    return std::nullopt;
  }
  nextToken(rest, token);
  if (token.empty() || token.front() != '(') {
    return std::string(kBadFixAddress);
  }
  return parseFixAddress(ctx, token, link);
}

}  // namespace

RecordError parseLinkLine(const ParseContext& ctx, std::string_view rest,
                          LinkEntry& link) {
  std::string token;
  RecordError error = parseLinkTokens(ctx, rest, token, link);
  if (error && ctx.fault != nullptr) {
    *ctx.fault = token;
  }
  return error;
}

RecordError parseAkaLine(const ParseContext& ctx, std::string_view rest,
                         std::vector<FtnAddress>& akas) {
  std::string text(trimEnd(rest));
  FtnAddress aka;
  if (parseAddress(text, ctx.settings.mainAddress, aka,
                   addressMask(ctx.profile)) != 0) {
    return refusedAddress(kInvalidAddress, trimEnd(rest), ctx.profile,
                          &ctx.settings.mainAddress);
  }
  // Compares parsed addresses, not texts, so a short and a full way to write the same address
  // count as one.
  if (std::find(akas.begin(), akas.end(), aka) != akas.end()) {
    return std::string("aka already defined");
  }
  akas.push_back(aka);
  return std::nullopt;
}

RecordError parseSuperUserLine(const ParseContext& ctx, std::string_view rest,
                               SuperUser& superUser) {
  if (superUser.given) {
    return std::string("SUPERUSER already defined");
  }
  std::string text;
  rest = trimEnd(nextToken(rest, text));
  if (rest.empty()) {
    return std::string(kMissingValue);
  }
  // Kept for the refusal, because parseAddress may rewrite `text`.
  const std::string written = text;
  if (parseAddress(text, ctx.settings.mainAddress, superUser.address,
                   addressMask(ctx.profile)) != 0) {
    return refusedAddress(kInvalidAddress, written, ctx.profile,
                          &ctx.settings.mainAddress);
  }
  // The password is the whole remainder of the line, without trailing blanks.
  if (!copyValue(superUser.password, rest, kShortTextCapacity)) {
    return std::string(kTooLong);
  }
  // Set last, so a refused line doesn't count as a definition.
  superUser.given = true;
  return std::nullopt;
}

namespace {

// KILLDIR and KILLFILE: a path (one token), then a number that is not 0.
RecordError parsePathAndAge(const ParseContext& ctx, std::string_view rest,
                            std::string& path, std::int32_t& age,
                            const char* notRecognized) {
  std::string token;
  rest = trimEnd(nextToken(rest, token));
  if (rest.empty()) {
    return std::string(kMissingValue);
  }
  if (!copyValue(path, token, ctx.profile.pathCapacity)) {
    return std::string(kTooLong);
  }
  // Ages may use the full 32-bit range here, not the profile's maxDays as the link days do. Zero
  // is refused.
  age = wholeDecimal(rest, INT32_MIN, INT32_MAX);
  if (age == 0) {
    return std::string(notRecognized);
  }
  return std::nullopt;
}

}  // namespace

RecordError parseKillDirLine(const ParseContext& ctx, std::string_view rest,
                             KillDirEntry& entry) {
  return parsePathAndAge(ctx, rest, entry.path, entry.days,
                         "age for killdir not recognized.");
}

RecordError parseKillFileLine(const ParseContext& ctx, std::string_view rest,
                              KillFileEntry& entry) {
  return parsePathAndAge(ctx, rest, entry.path, entry.hours,
                         "age for killfile not recognized.");
}

RecordError parseNoKillFileLine(const ParseContext& ctx, std::string_view rest,
                                std::string& name) {
  // The name is the whole rest of the line, so it may hold blanks, as in "a b.txt".
  if (!copyValue(name, rest, ctx.profile.pathCapacity)) {
    return std::string(kTooLong);
  }
  return std::nullopt;
}

std::vector<std::pair<std::size_t, std::size_t>> findDuplicateLinks(
    const std::vector<LinkEntry>& links) {
  // One pass with a map instead of comparing every pair: a hub has thousands
  // of links. Each repeat is paired with the first link of its address.
  std::unordered_map<std::string, std::size_t> firstIndex;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t j = 0; j < links.size(); ++j) {
    const auto [it, inserted] =
        firstIndex.emplace(toUpper(links[j].addressText), j);
    if (!inserted) {
      pairs.emplace_back(it->second, j);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::optional<std::string> findDuplicateLink(
    const std::vector<LinkEntry>& links) {
  // The pair found first in pair order is the one whose earlier link comes
  // first.
  const auto pairs = findDuplicateLinks(links);
  if (pairs.empty()) {
    return std::nullopt;
  }
  return links[pairs.front().first].addressText;
}

void sortLinks(std::vector<LinkEntry>& links) {
  // Stable, so links whose addresses compare equal stay in the order they had.
  std::stable_sort(links.begin(), links.end(),
                   [](const LinkEntry& a, const LinkEntry& b) {
                     return compareAddresses(a.address, b.address) < 0;
                   });
}

void chooseOwnAddresses(Settings& settings) {
  // Without an AKA there is nothing to choose from, and each link keeps the fixAddress it has.
  if (settings.akas.empty()) {
    return;
  }
  for (LinkEntry& link : settings.links) {
    if (link.fixAddressGiven) {
      continue;
    }
    FtnAddress best = settings.mainAddress;
    int bestLevel = addressMatchLevel(best, link.address);
    for (const FtnAddress& aka : settings.akas) {
      const int level = addressMatchLevel(aka, link.address);
      // A lower level is the closer match. The strict comparison lets the main address win a tie,
      // and after it the AKA defined first: for 2:464/77, the AKA 2:464/1 beats the main address
      // 2:463/68.
      if (level < bestLevel) {
        best = aka;
        bestLevel = level;
      }
    }
    link.fixAddress = best;
  }
}

LinkIndex::LinkIndex(const std::vector<LinkEntry>& links) {
  // Runs backwards so that the first of several links with one address is written last and stays
  // in the map. The index is tested before it is lowered, so an empty list does nothing and the
  // unsigned counter never wraps inside the body.
  for (std::size_t i = links.size(); i-- > 0;) {
    byAddress_[formatAddress(links[i].address)] = i;
  }
}

std::optional<std::size_t> LinkIndex::find(std::string text,
                                           const FtnAddress& mainAddress,
                                           const BuildProfile& profile) const {
  FtnAddress address;
  // The text is completed from the main address and looked up in its formatted form, so a
  // shortened address finds its link. An unreadable address and an unknown one both give nothing.
  if (parseAddress(text, mainAddress, address, addressMask(profile)) != 0) {
    return std::nullopt;
  }
  const auto found = byAddress_.find(formatAddress(address));
  if (found == byAddress_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void applyPasswordList(Settings& settings, const BuildProfile& profile,
                       std::string_view content) {
  // Holds positions in settings.links, which stay valid because the loop changes passwords only,
  // not the list.
  const LinkIndex index(settings.links);
  for (const std::string& line : splitLines(content)) {
    const SplitLine split = splitLine(line);
    if (split.outcome != SplitLine::kValue) {
      continue;
    }
    const std::optional<std::size_t> place =
        index.find(split.keyword, settings.mainAddress, profile);
    // Lines for addresses that aren't linked are skipped without an error, so the list may cover
    // more than this configuration.
    if (!place) {
      continue;
    }
    LinkEntry& link = settings.links[*place];
    const std::string_view password = trimEnd(split.rest);
    // Only a "*" is replaced; a password from the LINK line stays. One listed password serves both
    // fields, and once it is in place the marker is gone, so later lines for the same link change
    // nothing unless the password is itself "*".
    if (link.areafixPassword == "*" &&
        !copyValue(link.areafixPassword, password, kShortTextCapacity)) {
      continue;
    }
    if (link.allfixPassword == "*") {
      copyValue(link.allfixPassword, password, kShortTextCapacity);
    }
  }
}

}  // namespace ostrel
