#include "config/loader.h"

#include <cstdio>
#include <functional>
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

// The row found here also indexes Settings::values and Settings::flags, so those must keep the
// order of the keyword table.
std::optional<std::size_t> findKeyword(std::string_view keyword) {
  const auto& table = keywordTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (equalsNoCase(table[i].name, keyword)) {
      return i;
    }
  }
  return std::nullopt;
}

// Keywords whose records wait for the second pass. AREAFIX and ALLFIX are not among them, as the
// first pass parses those at once.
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

// ATTIC: a directory (one token), then its days in digits alone, 1 to 9999:
// "14d" must not keep a day's kills for 14 days and "0" for none.
std::optional<ControlError> readAttic(const std::string& value, unsigned line,
                                      Settings& settings) {
  std::string path;
  const std::string_view rest = trimEnd(nextToken(value, path));
  std::string_view days = rest;
  while (!days.empty() && (days.front() == ' ' || days.front() == '\t')) {
    days.remove_prefix(1);
  }
  if (path.empty() || days.empty()) {
    return fatalLineError("missing value.", line);
  }
  int number = 0;
  for (const char c : days) {
    if (c < '0' || c > '9' || number > 999) {
      return fatalLineError("unrecognized value for \"ATTIC\".", line);
    }
    number = number * 10 + (c - '0');
  }
  if (number == 0) {
    return fatalLineError("unrecognized value for \"ATTIC\".", line);
  }
  settings.attic = Settings::Attic{path, number};
  return std::nullopt;
}

// One line of the control file as the passes see it.
struct LineAt {
  const SplitLine& split;
  unsigned number;
};

// The value of a line as a message quotes it: without its blanks at the
// end, or the keyword for a line that has only that.
std::string quoted(const LineAt& at) {
  const std::string_view value = trimEnd(at.split.rest);
  return value.empty() ? at.split.keyword : std::string(value);
}

// Pass 1 for AREAFIX and ALLFIX; false for another keyword.
bool passOneRobot(const LineAt& at, Settings& settings,
                  ControlProblems& problems) {
  for (const auto& [name, robot] :
       {std::pair<const char*, RobotEntry*>{"AREAFIX", &settings.areafix},
        {"ALLFIX", &settings.allfix}}) {
    if (!equalsNoCase(at.split.keyword, name)) {
      continue;
    }
    if (!robot->name.empty()) {
      problems.addAt(fatalAlreadyDefined(name, at.number), at.number,
                     at.split.keyword);
    } else if (RecordError e = parseRobotLine(at.split.rest, *robot)) {
      problems.addAt(fatalLineError(*e, at.number), at.number, quoted(at));
      // Refused at its line: a check says it once, not also as missing.
      robot->line = at.number;
    } else if (!robot->name.empty()) {
      robot->line = at.number;
    }
    // A name the reader cannot hold (one that starts with a NUL) is none:
    // the area manager is not defined, as ever.
    return true;
  }
  return false;
}

// Pass 1 for the list keywords: only counted; false for another keyword.
bool passOneList(const SplitLine& split, Counts& counts) {
  switch (listKeyword(split.keyword)) {
    case ListKeyword::kLink:
      ++counts.links;
      return true;
    case ListKeyword::kKillDir:
      ++counts.killDirs;
      return true;
    case ListKeyword::kKillFile:
      ++counts.killFiles;
      return true;
    case ListKeyword::kNoKillFile:
      ++counts.noKillFiles;
      return true;
    case ListKeyword::kAka:
      ++counts.akas;
      return true;
    case ListKeyword::kSuperUser:
      return true;
    case ListKeyword::kNone:
      break;
  }
  return false;
}

// Pass 1 for one line that carries a value.
void passOneLine(const BuildProfile& profile, const LineAt& at,
                 Settings& settings, Counts& counts,
                 ControlProblems& problems) {
  if (passOneRobot(at, settings, problems) || passOneList(at.split, counts)) {
    return;
  }
  const SplitLine& split = at.split;
  std::string value(trimEnd(split.rest));
  if (equalsNoCase(split.keyword, "ADDRESS") &&
      parseFullAddress(value, settings.mainAddress, addressMask(profile)) !=
          0) {
    settings.lines[static_cast<std::size_t>(Keyword::kAddress)] = at.number;
    problems.addAt(
        fatalLineError(refusedAddress("invalid address.", trimEnd(split.rest),
                                      profile, nullptr),
                       at.number),
        at.number, trimEnd(split.rest));
    return;
  }
  const std::optional<std::size_t> row = findKeyword(split.keyword);
  if (!row) {
    problems.addAt(fatalLineError("unknown keyword.", at.number), at.number,
                   split.keyword);
    return;
  }
  const KeywordRow& keyword = keywordTable()[*row];
  if (!settings.values[*row].empty()) {
    problems.addAt(fatalAlreadyDefined(keyword.name, at.number), at.number,
                   split.keyword);
    return;
  }
  if (!copyValue(settings.values[*row], value,
                 capacityOf(profile, keyword.kind))) {
    problems.addAt(fatalLineError("value too long.", at.number), at.number,
                   split.keyword);
  }
  if (settings.lines[*row] == 0) {
    settings.lines[*row] = at.number;
  }
  if (*row == static_cast<std::size_t>(Keyword::kMaxPause)) {
    if (auto error = readMaxPause(settings.values[*row], at.number, settings)) {
      problems.addAt(*error, at.number, std::string(trimEnd(value)));
    }
  }
  if (*row == static_cast<std::size_t>(Keyword::kAttic)) {
    if (auto error = readAttic(settings.values[*row], at.number, settings)) {
      problems.addAt(*error, at.number, std::string(trimEnd(value)));
    }
  }
}

// The YES/NO values upper-cased in place and their flags set, in table
// order.
void checkYesNo(Settings& settings, ControlProblems& problems) {
  const auto& table = keywordTable();
  for (std::size_t i = 0; i < table.size() && !problems.stopped(); ++i) {
    if (table[i].kind != ValueKind::kYesNo) {
      continue;
    }
    std::string& value = settings.values[i];
    const std::string written = value;
    value = toUpper(value);
    if (value.empty() || value == "NO") {
      settings.flags[i] = false;
    } else if (value == "YES") {
      settings.flags[i] = true;
    } else {
      problems.addAt(fatalUnrecognizedValue(table[i].name), settings.lines[i],
                     written);
    }
  }
}

// The checks between the passes, in their fixed order. A file without a
// single setting says so, and is all that is wrong with it.
void checkAfterPassOne(const BuildProfile& profile, const Counts& counts,
                       std::string_view content, bool anySetting,
                       Settings& settings, ControlProblems& problems) {
  if (counts.links == 0) {
    const ControlError error{reportError("links") + " not defined.\n"};
    if (!anySetting) {
      problems.addForFile(error, trimEnd(content).empty()
                                     ? "the control file is empty"
                                     : "the control file holds only "
                                       "comments and blank lines");
      return;
    }
    problems.add(error);
  }
  if (profile.maxLinks != 0 && counts.links > profile.maxLinks) {
    problems.add({reportError("number of links is too much\n")});
  }
  for (const Keyword k : {Keyword::kAddress, Keyword::kOutbound,
                          Keyword::kPktDir, Keyword::kLog}) {
    // A keyword given but refused was said at its line.
    if (settings.text(k).empty() && settings.line(k) == 0 &&
        !problems.stopped()) {
      problems.add(
          fatalNotDefined(keywordTable()[static_cast<std::size_t>(k)].name));
    }
  }
  for (const auto& [name, robot] :
       {std::pair<const char*, const RobotEntry*>{"AREAFIX", &settings.areafix},
        {"ALLFIX", &settings.allfix}}) {
    if (robot->name.empty() && robot->line == 0 && !problems.stopped()) {
      problems.add(fatalNotDefined(name));
    }
  }
  const std::string& showDesc = settings.text(Keyword::kShowDesc);
  if (!showDesc.empty() && showDesc != "0" && !problems.stopped()) {
    settings.showDescLines = decimalPrefix(showDesc, INT32_MIN, INT32_MAX);
    if (settings.showDescLines == 0) {
      problems.addAt(fatalUnrecognizedValue("SHOWDESC"),
                     settings.line(Keyword::kShowDesc), showDesc);
    }
  }
  checkYesNo(settings, problems);
}

// Pass 2 for one line that carries a value. A record that failed is not
// kept, so that a check that goes on sees only what was understood.
void passTwoLine(const BuildProfile& profile, const LineAt& at,
                 Settings& settings, ControlProblems& problems) {
  std::string fault;
  const ParseContext ctx{settings, profile, &fault};
  const std::string_view rest = at.split.rest;
  RecordError error;
  std::function<void()> drop = [] {};
  switch (listKeyword(at.split.keyword)) {
    case ListKeyword::kLink: {
      LinkEntry& link = settings.links.emplace_back();
      link.fixAddress = settings.mainAddress;
      link.line = at.number;
      error = parseLinkLine(ctx, rest, link);
      drop = [&] { settings.links.pop_back(); };
      break;
    }
    case ListKeyword::kKillDir:
      settings.killDirs.emplace_back().line = at.number;
      error = parseKillDirLine(ctx, rest, settings.killDirs.back());
      drop = [&] { settings.killDirs.pop_back(); };
      break;
    case ListKeyword::kKillFile:
      settings.killFiles.emplace_back().line = at.number;
      error = parseKillFileLine(ctx, rest, settings.killFiles.back());
      drop = [&] { settings.killFiles.pop_back(); };
      break;
    case ListKeyword::kNoKillFile:
      error =
          parseNoKillFileLine(ctx, rest, settings.noKillFiles.emplace_back());
      drop = [&] { settings.noKillFiles.pop_back(); };
      break;
    case ListKeyword::kAka:
      error = parseAkaLine(ctx, rest, settings.akas);
      break;
    case ListKeyword::kSuperUser:
      error = parseSuperUserLine(ctx, rest, settings.superUser);
      break;
    case ListKeyword::kNone:
      break;
  }
  if (error) {
    drop();
    problems.addAt(fatalLineError(*error, at.number), at.number,
                   fault.empty() ? quoted(at) : fault);
  }
}

// Both passes and the checks between them, for each line as split.
void readControlText(const BuildProfile& profile, std::string_view content,
                     Settings& settings, ControlProblems& problems) {
  const std::vector<std::string> lines = splitLines(content);
  std::vector<SplitLine> splits;
  splits.reserve(lines.size());
  Counts counts;
  bool anySetting = false;
  for (std::size_t i = 0; i < lines.size() && !problems.stopped(); ++i) {
    const LineAt at{splits.emplace_back(splitLine(lines[i])),
                    static_cast<unsigned>(i + 1)};
    anySetting = anySetting || at.split.outcome != SplitLine::kSkip;
    if (at.split.outcome == SplitLine::kNoValue) {
      problems.addAt(fatalLineError("missing value.", at.number), at.number,
                     at.split.keyword);
    } else if (at.split.outcome == SplitLine::kValue) {
      passOneLine(profile, at, settings, counts, problems);
    }
  }
  if (problems.stopped()) {
    return;
  }
  checkAfterPassOne(profile, counts, content, anySetting, settings, problems);
  if (problems.stopped() || !anySetting) {
    return;
  }
  // The lists are sized once by the counts of pass 1, as the file said.
  settings.links.reserve(counts.links);
  settings.killDirs.reserve(counts.killDirs);
  settings.killFiles.reserve(counts.killFiles);
  settings.noKillFiles.reserve(counts.noKillFiles);
  settings.akas.reserve(counts.akas);
  // Lines without a value were said in pass 1.
  for (std::size_t i = 0; i < splits.size() && !problems.stopped(); ++i) {
    if (splits[i].outcome == SplitLine::kValue) {
      passTwoLine(profile, {splits[i], static_cast<unsigned>(i + 1)}, settings,
                  problems);
    }
  }
}

}  // namespace

std::optional<ControlError> parseControlText(const BuildProfile& profile,
                                             std::string_view content,
                                             Settings& settings) {
  ControlProblems problems(ErrorCount::kFirst, {});
  readControlText(profile, content, settings, problems);
  return problems.first();
}

ControlError fatalTooBig(std::string_view path) {
  return {reportError("file ") + std::string(path) + " is larger than " +
          std::to_string(kSettingsFileLimit >> 20) +
          " MiB, the most a settings file may hold\n"};
}

// Without this the three bytes would stick to the first keyword. An empty or shorter text is
// simply unequal, as compare takes no more bytes than there are.
void dropByteOrderMark(std::string& text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
    text.erase(0, kByteOrderMark.size());
  }
}

// The path as error messages show it. With Unix conventions a relative a.ctl in /etc/ftn shows as
// /etc/ftn/a.ctl; if the current directory is not known, the path stays as given.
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
  const OpenedFile opened = host.openSettingsFile(path);
  std::FILE* file = opened.file;
  if (file == nullptr) {
    // The host's words where it refused the file itself (a FIFO in its
    // place); a missing file in the words of the C library, as ever.
    fail("Can't open ",
         opened.status.missing() ? systemReason() : opened.status.reason());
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

ControlProblems controlProblems(Host& host, const BuildProfile& profile,
                                const std::string& path, ErrorCount count) {
  if (!profile.unixConventions) {
    return ControlProblems(count, {});
  }
  // Asked only when a message would quote the file.
  return ControlProblems(count, shownPath(host, profile, path), [&host, path] {
    const RunRights rights =
        host.judgeRunRights({RunPath{"control file", path, true}});
    return rights.user.empty() && rights.error.empty();
  });
}

// Line `number` of `content` as a message quotes it: keyword and value,
// without the comment.
std::string lineText(std::string_view content, unsigned number) {
  const std::vector<std::string> lines = splitLines(content);
  if (number == 0 || number > lines.size()) {
    return {};
  }
  const SplitLine split = splitLine(lines[number - 1]);
  return split.keyword + " " + std::string(trimEnd(split.rest));
}

// Each link that repeats an earlier one, with the lines of both.
void checkDuplicateLinks(std::string_view content, const Settings& settings,
                         ControlProblems& problems) {
  const std::vector<LinkEntry>& links = settings.links;
  for (const auto& [first, second] : findDuplicateLinks(links)) {
    const unsigned one = links[first].line;
    const unsigned two = links[second].line;
    if (problems.add(
            {reportError("link ") + links[first].addressText +
             " defined twice.\n"},
            {{one, lineText(content, one)}, {two, lineText(content, two)}})) {
      return;
    }
  }
}

bool readControlFile(Host& host, const BuildProfile& profile,
                     const std::string& path, Settings& settings,
                     ControlProblems& problems) {
  std::optional<ControlError> error;
  const std::optional<std::string> content =
      readWholeFile(host, profile, path, error);
  if (!content) {
    problems.add(*error);
    return false;
  }
  readControlText(profile, *content, settings, problems);
  if (problems.stopped()) {
    return true;
  }
  checkDuplicateLinks(*content, settings, problems);
  if (problems.stopped()) {
    return true;
  }
  if (settings.yes(Keyword::kSortLinks)) {
    sortLinks(settings.links);
  }
  chooseOwnAddresses(settings);
  settings.reportSet = !settings.text(Keyword::kReport).empty();
  settings.killedInfoSet = !settings.text(Keyword::kKilledInfo).empty();
  settings.flagSet = !settings.text(Keyword::kFlag).empty();
  settings.boxesSet = !settings.text(Keyword::kBoxes).empty();
  return true;
}

std::optional<ControlError> loadControlFile(Host& host,
                                            const BuildProfile& profile,
                                            const std::string& path,
                                            Settings& settings) {
  ControlProblems problems =
      controlProblems(host, profile, path, ErrorCount::kFirst);
  readControlFile(host, profile, path, settings, problems);
  return problems.first();
}

std::optional<ControlError> loadPasswordList(Host& host,
                                             const BuildProfile& profile,
                                             Settings& settings) {
  const std::string& passwordList = settings.text(Keyword::kPasswordLst);
  // Having no password list is no error; the links then keep their stars.
  if (passwordList.empty()) {
    return std::nullopt;
  }
  std::optional<ControlError> error;
  const std::optional<std::string> list =
      readWholeFile(host, profile, passwordList, error);
  if (!list) {
    return error;
  }
  // Gives no error back: a list that cannot be read fails the load, a line in it does not.
  applyPasswordList(settings, profile, *list);
  return std::nullopt;
}

// The password list comes last because its path is a value of the control file and its passwords
// go into links already parsed.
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
