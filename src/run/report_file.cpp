#include "run/report_file.h"

#include <tuple>
#include <utility>

#include "base/reason.h"
#include "io/replace_file.h"

namespace ostrel {

void ReportStream::write(std::string_view text) {
  if (file != nullptr && !writeText(file, text) && lost.empty()) {
    lost = systemReason();
  }
}

void ReportStream::drop() {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  lost.clear();
}

HostStatus createReportFile(Host& host, const std::string& path,
                            ReportStream& report) {
  OpenedFile opened = host.openFile(path, "w");
  report.file = opened.file;
  report.lost.clear();
  return std::move(opened.status);
}

void closeReportFile(Host& host, Log& log, const std::string& path,
                     ReportStream& report) {
  if (!report.isOpen()) {
    return;
  }
  const long size = std::ftell(report.file);
  std::string why;
  const bool closed = closeWritten(report, why);
  if (!closed) {
    // Not removed as empty: what it holds is not what the run wrote.
    log.failure(1, {"Error writing ", path}, why);
  } else if (size >= 0 && size < 3) {
    std::ignore = host.deleteFile(path);
  }
}

bool closeWritten(ReportStream& report, std::string& why) {
  std::FILE* file = std::exchange(report.file, nullptr);
  const std::string lost = std::exchange(report.lost, std::string());
  bool failed = std::ferror(file) != 0 || std::fflush(file) != 0;
  why = failed ? (lost.empty() ? systemReason() : lost) : std::string();
  if (std::fclose(file) != 0 && !failed) {
    failed = true;
    why = systemReason();
  }
  return !failed;
}

void writeReportLine(ReportStream& report, const LinkEntry& link,
                     std::string_view category, bool unlink) {
  report.write("The system " + link.addressText + " was " +
               (unlink ? "unlinked from " : "switched passive for ") +
               std::string(category) + ".\n");
}

}  // namespace ostrel
