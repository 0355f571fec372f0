#include "run/report_file.h"

#include <tuple>

#include "base/reason.h"
#include "io/replace_file.h"

namespace ostrel {

HostStatus createReportFile(Host& host, const std::string& path,
                            std::FILE*& file) {
  OpenedFile opened = host.openFile(path, "w");
  file = opened.file;
  return std::move(opened.status);
}

void closeReportFile(Host& host, Log& log, const std::string& path,
                     std::FILE*& file) {
  if (file == nullptr) {
    return;
  }
  const long size = std::ftell(file);
  std::string why;
  const bool closed = closeWritten(file, why);
  file = nullptr;
  if (!closed) {
    // Not removed as empty: what it holds is not what the run wrote.
    log.failure(1, {"Error writing ", path}, why);
  } else if (size >= 0 && size < 3) {
    std::ignore = host.deleteFile(path);
  }
}

bool closeWritten(std::FILE* file, std::string& why) {
  bool failed = std::ferror(file) != 0 || std::fflush(file) != 0;
  why = failed ? systemReason() : std::string();
  if (std::fclose(file) != 0 && !failed) {
    failed = true;
    why = systemReason();
  }
  return !failed;
}

void writeReportLine(std::FILE* report, const LinkEntry& link,
                     std::string_view category, bool unlink) {
  const std::string line =
      "The system " + link.addressText + " was " +
      (unlink ? "unlinked from " : "switched passive for ") +
      std::string(category) + ".\n";
  writeText(report, line);
}

}  // namespace ostrel
