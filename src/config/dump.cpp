#include "config/dump.h"

namespace ostrel {

// The result may be a view of `password` itself, so that string has to outlive it.
std::string_view shownPassword(const std::string& password) {
  if (password.empty() || password == "-" || password == "+" ||
      password == "*") {
    return password;
  }
  return kPasswordPlaceholder;
}

namespace {

void dumpLink(Log& log, const LinkEntry& link) {
  const auto flag = [](bool on, const char* text) { return on ? text : ""; };
  // Netmail days are optional. When they weren't given the text is empty, but both tabs around it
  // are still written, so the own address stays in the same column.
  const std::string netmail = link.daysToKeepNetmail < kDaysNotGiven
                                  ? flag(link.killAllNetmail, "#") +
                                        std::to_string(link.daysToKeepNetmail)
                                  : std::string();
  log.line(1, {"LINK", " ", flag(link.notifyLink, "N"), flag(link.killAll, "#"),
               flag(link.sortFlowFiles, "S"), link.addressText});
  log.append("\t");
  log.append(shownPassword(link.areafixPassword));
  log.append("\t");
  // The markers come out in the fixed order "#", "U", "N", however they were written. The first
  // one is wrapped in a std::string because two char pointers can't be added.
  log.append(std::string(flag(link.killAllEchoes, "#")) +
             flag(link.unlinkEchoes, "U") + flag(link.noKillEchoes, "N") +
             std::to_string(link.daysToKeepEchoes));
  log.append("\t");
  log.append(shownPassword(link.allfixPassword));
  log.append("\t");
  log.append(std::string(flag(link.killAllFiles, "#")) +
             flag(link.unlinkFileEchoes, "U") + flag(link.noKillFiles, "N") +
             std::to_string(link.daysToKeepFiles));
  log.append("\t");
  log.append(netmail);
  log.append("\t(" + formatAddress(link.fixAddress) + ")");
}

}  // namespace

void dumpConfiguration(Log& log, const Settings& settings,
                       const std::string& controlPath) {
  log.line(0, {"Parsing ", controlPath});
  const auto& table = keywordTable();
  // Every row of the original table but CONLOG, its last one; the rows
  // added after it only when they are set.
  const auto added = static_cast<std::size_t>(kFirstAddedKeyword);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string& value = settings.values[i];
    if (i + 1 == added || (i >= added && value.empty())) {
      continue;
    }
    log.line(1, {table[i].name, " ", value.empty() ? "NO" : value});
  }
  for (const auto& [name, robot] :
       {std::pair<const char*, const RobotEntry*>{"AREAFIX", &settings.areafix},
        {"ALLFIX", &settings.allfix}}) {
    log.line(1, {name, " ", robot->name, " ", robot->pauseCommand, " ",
                 robot->unlinkCommand});
  }
  for (const FtnAddress& aka : settings.akas) {
    log.line(1, {"AKA", " ", formatAddress(aka)});
  }
  if (settings.superUser.given) {
    log.line(1, {"SUPERUSER", " ", formatAddress(settings.superUser.address),
                 " ", kPasswordPlaceholder});
  }
  for (const LinkEntry& link : settings.links) {
    dumpLink(log, link);
  }
  for (const KillDirEntry& dir : settings.killDirs) {
    log.line(
        1, {"KILLDIR", " ", dir.path, " ", std::to_string(dir.days), " days."});
  }
  for (const KillFileEntry& file : settings.killFiles) {
    log.line(1, {"KILLFILE", " ", file.path, " ", std::to_string(file.hours),
                 " hours."});
  }
  for (const std::string& name : settings.noKillFiles) {
    log.line(1, {"NOKILLFILE", " ", name});
  }
  log.flush();
}

namespace {

// A keep period as the summary says it: the letters before the days, as
// the LINK line writes them.
std::string keepPeriod(std::string_view what, std::int32_t days,
                       std::string letters) {
  if (days >= kDaysNotGiven) {
    return std::string(what) + " kept";
  }
  return std::string(what) + " " + letters + std::to_string(days) +
         (days == 1 ? " day" : " days");
}

std::string summaryOfLink(const LinkEntry& link) {
  const auto flag = [](bool on, const char* text) { return on ? text : ""; };
  const std::string letters =
      std::string(flag(link.notifyLink, "N")) + flag(link.killAll, "#") +
      flag(link.sortFlowFiles, "S") + flag(link.usePacketPassword, "P");
  return "  " + link.addressText +
         (letters.empty() ? std::string() : " (letters " + letters + ")") +
         ": " +
         keepPeriod("echomail", link.daysToKeepEchoes,
                    std::string(flag(link.killAllEchoes, "#")) +
                        flag(link.unlinkEchoes, "U") +
                        flag(link.noKillEchoes, "N")) +
         ", " +
         keepPeriod("files", link.daysToKeepFiles,
                    std::string(flag(link.killAllFiles, "#")) +
                        flag(link.unlinkFileEchoes, "U") +
                        flag(link.noKillFiles, "N")) +
         ", " +
         keepPeriod("netmail", link.daysToKeepNetmail,
                    flag(link.killAllNetmail, "#")) +
         "; from " + formatAddress(link.fixAddress) + "\n";
}

std::string summaryOfRobot(const char* keyword, const RobotEntry& robot) {
  if (robot.name.empty()) {
    return std::string(keyword) + ": none\n";
  }
  return std::string(keyword) + ": " + robot.name + ", pause \"" +
         robot.pauseCommand + "\", unlink " +
         (robot.unlinkCommand.empty() ? std::string("none")
                                      : "\"" + robot.unlinkCommand + "\"") +
         "\n";
}

}  // namespace

std::string configurationSummary(const Settings& settings) {
  std::string text = "Own addresses: " + formatAddress(settings.mainAddress);
  for (const FtnAddress& aka : settings.akas) {
    text += ", " + formatAddress(aka);
  }
  text += "\nLinks: " + std::to_string(settings.links.size()) + "\n";
  for (const LinkEntry& link : settings.links) {
    text += summaryOfLink(link);
  }
  text += summaryOfRobot("AREAFIX", settings.areafix);
  text += summaryOfRobot("ALLFIX", settings.allfix);
  if (settings.killDirs.empty() && settings.killFiles.empty()) {
    text += "Housekeeping: none\n";
  }
  for (const KillDirEntry& dir : settings.killDirs) {
    text += "KILLDIR " + dir.path + ": files older than " +
            std::to_string(dir.days) + " days\n";
  }
  for (const KillFileEntry& file : settings.killFiles) {
    text += "KILLFILE " + file.path + ": files older than " +
            std::to_string(file.hours) + " hours\n";
  }
  for (const std::string& name : settings.noKillFiles) {
    text += "NOKILLFILE " + name + "\n";
  }
  if (settings.attic) {
    text += "Attic: " + settings.attic->path + ", what a run kills is kept " +
            std::to_string(settings.attic->days) + " days\n";
  } else {
    text += "Attic: none; what a run kills is deleted\n";
  }
  return text;
}

}  // namespace ostrel
