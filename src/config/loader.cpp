#include "config/loader.h"

#include <cstdio>
#include <vector>

#include "base/ascii.h"
#include "base/reason.h"
#include "base/stream.h"
#include "config/links.h"
#include "config/text.h"

namespace ostrel {

namespace {

std::size_t capacityOf(const BuildProfile& profile, ValueKind kind) {
  switch (kind) {
    case ValueKind::kAddress:
      return kAddressTextCapacity;
    case ValueKind::kPath:
      return profile.pathCapacity;
    case ValueKind::kNumber:
      return kNumberCapacity;
    case ValueKind::kYesNo:
      return kYesNoCapacity;
  }
  return 0;
}

std::optional<std::size_t> findKeyword(std::string_view keyword) {
  const auto& table = keywordTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (equalsNoCase(table[i].name, keyword)) {
      return i;
    }
  }
  return std::nullopt;
}

enum class ListKeyword {
  kNone,
  kLink,
  kKillDir,
  kKillFile,
  kNoKillFile,
  kAka,
  kSuperUser
};

ListKeyword listKeyword(std::string_view keyword) {
  static const struct {
    const char* name;
    ListKeyword kind;
  } kLists[] = {{"LINK", ListKeyword::kLink},
                {"KILLDIR", ListKeyword::kKillDir},
                {"KILLFILE", ListKeyword::kKillFile},
                {"NOKILLFILE", ListKeyword::kNoKillFile},
                {"AKA", ListKeyword::kAka},
                {"SUPERUSER", ListKeyword::kSuperUser}};
  for (const auto& entry : kLists) {
    if (equalsNoCase(entry.name, keyword)) {
      return entry.kind;
    }
  }
  return ListKeyword::kNone;
}

struct Counts {
  std::size_t links = 0;
  std::size_t killDirs = 0;
  std::size_t killFiles = 0;
  std::size_t noKillFiles = 0;
  std::size_t akas = 0;
};

// MAXPAUSE takes digits alone: "1O" for "10" must not be read as 1, nor
// "-1" as no limit.
std::optional<ControlError> readMaxPause(const std::string& value,
                                         unsigned line, Settings& settings) {
  int limit = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      return fatalLineError("unrecognized value for \"MAXPAUSE\".", line);
    }
    limit = limit * 10 + (c - '0');  // three digits at most
  }
  settings.maxPause = limit;
  return std::nullopt;
}

// Pass 1 for one line that carries a value.
std::optional<ControlError> passOneLine(const BuildProfile& profile,
                                        const SplitLine& split, unsigned line,
                                        Settings& settings, Counts& counts) {
  for (const auto& [name, robot] :
       {std::pair<const char*, RobotEntry*>{"AREAFIX", &settings.areafix},
        {"ALLFIX", &settings.allfix}}) {
    if (equalsNoCase(split.keyword, name)) {
      if (!robot->name.empty()) {
        return fatalAlreadyDefined(name, line);
      }
      if (RecordError e = parseRobotLine(split.rest, *robot)) {
        return fatalLineError(*e, line);
      }
      return std::nullopt;
    }
  }
  switch (listKeyword(split.keyword)) {
    case ListKeyword::kLink:
      ++counts.links;
      return std::nullopt;
    case ListKeyword::kKillDir:
      ++counts.killDirs;
      return std::nullopt;
    case ListKeyword::kKillFile:
      ++counts.killFiles;
      return std::nullopt;
    case ListKeyword::kNoKillFile:
      ++counts.noKillFiles;
      return std::nullopt;
    case ListKeyword::kAka:
      ++counts.akas;
      return std::nullopt;
    case ListKeyword::kSuperUser:
      return std::nullopt;
    case ListKeyword::kNone:
      break;
  }
  std::string value(trimEnd(split.rest));
  if (equalsNoCase(split.keyword, "ADDRESS") &&
      parseFullAddress(value, settings.mainAddress, addressMask(profile)) !=
          0) {
    return fatalLineError(refusedAddress("invalid address.",
                                         trimEnd(split.rest), profile, nullptr),
                          line);
  }
  const std::optional<std::size_t> row = findKeyword(split.keyword);
  if (!row) {
    return fatalLineError("unknown keyword.", line);
  }
  const KeywordRow& keyword = keywordTable()[*row];
  if (!settings.values[*row].empty()) {
    return fatalAlreadyDefined(keyword.name, line);
  }
  if (!copyValue(settings.values[*row], value,
                 capacityOf(profile, keyword.kind))) {
    return fatalLineError("value too long.", line);
  }
  if (*row == static_cast<std::size_t>(Keyword::kMaxPause)) {
    return readMaxPause(settings.values[*row], line, settings);
  }
  return std::nullopt;
}

// The checks between the passes, in their fixed order.
std::optional<ControlError> checkAfterPassOne(const BuildProfile& profile,
                                              const Counts& counts,
                                              Settings& settings) {
  if (counts.links == 0) {
    return ControlError{reportError("links") + " not defined.\n"};
  }
  if (profile.maxLinks != 0 && counts.links > profile.maxLinks) {
    return ControlError{reportError("number of links is too much\n")};
  }
  for (const Keyword k : {Keyword::kAddress, Keyword::kOutbound,
                          Keyword::kPktDir, Keyword::kLog}) {
    if (settings.text(k).empty()) {
      return fatalNotDefined(keywordTable()[static_cast<std::size_t>(k)].name);
    }
  }
  if (settings.areafix.name.empty()) {
    return fatalNotDefined("AREAFIX");
  }
  if (settings.allfix.name.empty()) {
    return fatalNotDefined("ALLFIX");
  }
  const std::string& showDesc = settings.text(Keyword::kShowDesc);
  if (!showDesc.empty() && showDesc != "0") {
    settings.showDescLines = decimalPrefix(showDesc, INT32_MIN, INT32_MAX);
    if (settings.showDescLines == 0) {
      return fatalUnrecognizedValue("SHOWDESC");
    }
  }
  const auto& table = keywordTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].kind != ValueKind::kYesNo) {
      continue;
    }
    std::string& value = settings.values[i];
    value = toUpper(value);
    if (value.empty() || value == "NO") {
      settings.flags[i] = false;
    } else if (value == "YES") {
      settings.flags[i] = true;
    } else {
      return fatalUnrecognizedValue(table[i].name);
    }
  }
  return std::nullopt;
}

// Pass 2 for one line that carries a value.
std::optional<ControlError> passTwoLine(const BuildProfile& profile,
                                        const SplitLine& split, unsigned line,
                                        Settings& settings) {
  const ParseContext ctx{settings, profile};
  RecordError error;
  switch (listKeyword(split.keyword)) {
    case ListKeyword::kLink:
      settings.links.emplace_back();
      settings.links.back().fixAddress = settings.mainAddress;
      error = parseLinkLine(ctx, split.rest, settings.links.back());
      break;
    case ListKeyword::kKillDir:
      error =
          parseKillDirLine(ctx, split.rest, settings.killDirs.emplace_back());
      break;
    case ListKeyword::kKillFile:
      error =
          parseKillFileLine(ctx, split.rest, settings.killFiles.emplace_back());
      break;
    case ListKeyword::kNoKillFile:
      error = parseNoKillFileLine(ctx, split.rest,
                                  settings.noKillFiles.emplace_back());
      break;
    case ListKeyword::kAka:
      error = parseAkaLine(ctx, split.rest, settings.akas);
      break;
    case ListKeyword::kSuperUser:
      error = parseSuperUserLine(ctx, split.rest, settings.superUser);
      break;
    case ListKeyword::kNone:
      break;
  }
  if (error) {
    return fatalLineError(*error, line);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ControlError> parseControlText(const BuildProfile& profile,
                                             std::string_view content,
                                             Settings& settings) {
  const std::vector<std::string> lines = splitLines(content);
  Counts counts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const unsigned number = static_cast<unsigned>(i + 1);
    const SplitLine split = splitLine(lines[i]);
    if (split.outcome == SplitLine::kSkip) {
      continue;
    }
    if (split.outcome == SplitLine::kNoValue) {
      return fatalLineError("missing value.", number);
    }
    if (auto error = passOneLine(profile, split, number, settings, counts)) {
      return error;
    }
  }
  if (auto error = checkAfterPassOne(profile, counts, settings)) {
    return error;
  }
  // The lists are sized once by the counts of pass 1, as the file said.
  settings.links.reserve(counts.links);
  settings.killDirs.reserve(counts.killDirs);
  settings.killFiles.reserve(counts.killFiles);
  settings.noKillFiles.reserve(counts.noKillFiles);
  settings.akas.reserve(counts.akas);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const SplitLine split = splitLine(lines[i]);
    if (split.outcome == SplitLine::kSkip) {
      continue;
    }
    const unsigned number = static_cast<unsigned>(i + 1);
    if (split.outcome == SplitLine::kNoValue) {
      return fatalLineError("missing value.", number);
    }
    if (auto error = passTwoLine(profile, split, number, settings)) {
      return error;
    }
  }
  return std::nullopt;
}

ControlError fatalTooBig(std::string_view path) {
  return {reportError("file ") + std::string(path) + " is larger than " +
          std::to_string(kSettingsFileLimit >> 20) +
          " MiB, the most a settings file may hold\n"};
}

void dropByteOrderMark(std::string& text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
    text.erase(0, kByteOrderMark.size());
  }
}

std::string shownPath(Host& host, const BuildProfile& profile,
                      const std::string& path) {
  if (!profile.unixConventions || isAbsolutePath(profile, path)) {
    return path;
  }
  const std::optional<std::string> here = host.currentDirectory();
  return here ? *here + profile.separator + path : path;
}

std::optional<std::string> readWholeFile(Host& host,
                                         const BuildProfile& profile,
                                         const std::string& path,
                                         std::optional<ControlError>& error) {
  const auto fail = [&](std::string_view what, const std::string& why) {
    error = fatalFileError(what, shownPath(host, profile, path));
    if (profile.unixConventions && !why.empty()) {
      error->message += why + "\n";
    }
  };
  std::FILE* file = host.openSettingsFile(path);
  if (file == nullptr) {
    // The host's words where it refused the file itself (a FIFO in its
    // place); a missing file in the words of the C library, as ever.
    const bool ownWords = host.explainsFailures() && !host.lastFailureMissing();
    fail("Can't open ", ownWords ? host.lastFailure() : systemReason());
    return std::nullopt;
  }
  const OwnedFile owned(file);
  std::optional<std::string> content = readStream(file, kSettingsFileLimit + 1);
  if (!content) {
    fail("error reading ", systemReason());
  } else if (content->size() > kSettingsFileLimit) {
    error = fatalTooBig(shownPath(host, profile, path));
    content.reset();
  } else {
    dropByteOrderMark(*content);
  }
  return content;
}

std::optional<ControlError> loadControlFile(Host& host,
                                            const BuildProfile& profile,
                                            const std::string& path,
                                            Settings& settings) {
  std::optional<ControlError> error;
  const std::optional<std::string> content =
      readWholeFile(host, profile, path, error);
  if (!content) {
    return error;
  }
  if ((error = parseControlText(profile, *content, settings))) {
    return error;
  }
  if (const auto duplicate = findDuplicateLink(settings.links)) {
    return ControlError{reportError("link ") + *duplicate +
                        " defined twice.\n"};
  }
  if (settings.yes(Keyword::kSortLinks)) {
    sortLinks(settings.links);
  }
  chooseOwnAddresses(settings);
  settings.reportSet = !settings.text(Keyword::kReport).empty();
  settings.killedInfoSet = !settings.text(Keyword::kKilledInfo).empty();
  settings.flagSet = !settings.text(Keyword::kFlag).empty();
  settings.boxesSet = !settings.text(Keyword::kBoxes).empty();
  return std::nullopt;
}

std::optional<ControlError> loadPasswordList(Host& host,
                                             const BuildProfile& profile,
                                             Settings& settings) {
  const std::string& passwordList = settings.text(Keyword::kPasswordLst);
  if (passwordList.empty()) {
    return std::nullopt;
  }
  std::optional<ControlError> error;
  const std::optional<std::string> list =
      readWholeFile(host, profile, passwordList, error);
  if (!list) {
    return error;
  }
  applyPasswordList(settings, profile, *list);
  return std::nullopt;
}

std::optional<ControlError> loadConfiguration(Host& host,
                                              const BuildProfile& profile,
                                              const std::string& path,
                                              Settings& settings) {
  if (auto error = loadControlFile(host, profile, path, settings)) {
    return error;
  }
  return loadPasswordList(host, profile, settings);
}

}  // namespace ostrel
