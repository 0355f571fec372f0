#pragma once

// Parsers for the record keywords of the control file (LINK, AKA, SUPERUSER,
// AREAFIX, ALLFIX, KILLDIR, KILLFILE, NOKILLFILE) and the steps that complete
// the link table once the whole file is read.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/settings.h"
#include "platform/profile.h"

namespace ostrel {

// A record parser's failure: the text the reader reports with the line.
using RecordError = std::optional<std::string>;

// What a record parser needs besides its line: the main address (the
// default for partial addresses), the area managers and the build's limits.
struct ParseContext {
  const Settings& settings;
  const BuildProfile& profile;
  // Where a parser that fails puts the token at fault, when it knows it,
  // for the message that quotes the line.
  std::string* fault = nullptr;
};

// The message for an address text that its parser refused: `refusal`, or,
// when the text is an address the parser takes followed by a domain (as
// binkd writes them), one that says the domain is not taken and what to
// write instead. `defaults` completes a partial address; without it the
// address must be a full one (ADDRESS).
std::string refusedAddress(std::string_view refusal, std::string_view text,
                           const BuildProfile& profile,
                           const FtnAddress* defaults);

// AREAFIX/ALLFIX: name, pause command, optional unlink command (may hold
// blanks). The caller rejects a second line of the same keyword.
RecordError parseRobotLine(std::string_view rest, RobotEntry& robot);

RecordError parseLinkLine(const ParseContext& ctx, std::string_view rest,
                          LinkEntry& link);
RecordError parseAkaLine(const ParseContext& ctx, std::string_view rest,
                         std::vector<FtnAddress>& akas);
RecordError parseSuperUserLine(const ParseContext& ctx, std::string_view rest,
                               SuperUser& superUser);
RecordError parseKillDirLine(const ParseContext& ctx, std::string_view rest,
                             KillDirEntry& entry);
RecordError parseKillFileLine(const ParseContext& ctx, std::string_view rest,
                              KillFileEntry& entry);
RecordError parseNoKillFileLine(const ParseContext& ctx, std::string_view rest,
                                std::string& name);

// The address text of the first link that another link repeats (compared
// without regard to case), or nothing.
std::optional<std::string> findDuplicateLink(
    const std::vector<LinkEntry>& links);

// Every pair of links whose second repeats the first (compared as
// findDuplicateLink compares them), as places in `links`: ordered by the
// earlier link, then the later, so the first pair is the one
// findDuplicateLink names.
std::vector<std::pair<std::size_t, std::size_t>> findDuplicateLinks(
    const std::vector<LinkEntry>& links);

// Sorts the links by address (SORTLINKS).
void sortLinks(std::vector<LinkEntry>& links);

// Gives each link without a fix address the own address closest to it: the
// main address first, then the AKAs in file order. Only with AKAs.
void chooseOwnAddresses(Settings& settings);

// The first link of each address, for the list files that name links.
class LinkIndex {
 public:
  explicit LinkIndex(const std::vector<LinkEntry>& links);
  // The place of the first link whose address `text` names (completed from
  // the main address); nothing for no address or no link.
  std::optional<std::size_t> find(std::string text,
                                  const FtnAddress& mainAddress,
                                  const BuildProfile& profile) const;

 private:
  std::unordered_map<std::string, std::size_t> byAddress_;
};

// Fills the "*" passwords of the links from the password list `content`.
void applyPasswordList(Settings& settings, const BuildProfile& profile,
                       std::string_view content);

}  // namespace ostrel
