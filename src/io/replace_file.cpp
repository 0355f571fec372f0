#include "io/replace_file.h"

#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

#include "base/reason.h"
#include "base/stream.h"

namespace ostrel {

bool writeText(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

namespace {

// Closes `copy` (written to `copyPath`) and renames it over `target`;
// `written` is false when a write to the copy already failed.
bool commitReplacement(Host& host, Log& log, OwnedFile copy, bool written,
                       const std::string& copyPath, const std::string& target) {
  // A full disk may show only when the buffer is flushed; the copy is on
  // the disk before it takes the original's name.
  const HostStatus synced = written ? host.syncFile(copy.get()) : HostStatus();
  const bool closed = std::fclose(copy.release()) == 0 && synced.ok();
  if (!written || !closed) {
    const std::string why = synced.ok() ? systemReason() : synced.reason();
    // Named by the file that stays as it was; the copy is gone.
    log.failure(1, {"Error writing ", target}, why);
    std::ignore = host.deleteFile(copyPath);
    return false;
  }
  if (const HostStatus renamed = host.renameFile(copyPath, target);
      !renamed.ok()) {
    // Both names: the copy goes, and the log must say which file stayed.
    log.failure(1, {"Can't rename ", copyPath, " to ", target}, renamed);
    std::ignore = host.deleteFile(copyPath);
    return false;
  }
  return true;
}

}  // namespace

OpenedFile createFresh(Host& host, const std::string& path, const char* mode,
                       const std::string& replaces) {
  OpenedFile made = host.createFile(path, mode, replaces);
  if (made.file != nullptr || !host.mightExist(path)) {
    return made;
  }
  if (HostStatus removed = host.deleteFile(path); !removed.ok()) {
    return {nullptr, std::move(removed)};
  }
  return host.createFile(path, mode, replaces);
}

bool replaceWhole(Host& host, Log& log, const std::string& copyPath,
                  const std::string& target, std::string_view text,
                  LeftCopy left) {
  const OpenedFile made = left == LeftCopy::kRemove
                              ? createFresh(host, copyPath, "wb", target)
                              : host.createFile(copyPath, "wb", target);
  std::FILE* out = made.file;
  if (out == nullptr) {
    log.failure(1, {"Can't create temp file ", copyPath},
                creationFailure(made.status));
    return false;
  }
  OwnedFile copy(out);
  const bool written = writeText(out, text);
  return commitReplacement(host, log, std::move(copy), written, copyPath,
                           target);
}

std::string copyPathOf(const std::string& path, std::size_t dollars) {
  const std::size_t keep = path.size() > dollars ? path.size() - dollars : 0;
  return path.substr(0, keep) + std::string(dollars, '$');
}

RebuiltFile::RebuiltFile(Host& host, std::string copyPath, std::string target,
                         const std::string* original)
    : host_(host),
      copyPath_(std::move(copyPath)),
      target_(std::move(target)),
      original_(original) {}

RebuiltFile::~RebuiltFile() { std::ignore = discard(); }

bool RebuiltFile::createCopy() {
  if (copy_ == nullptr && !copyFailed_) {
    OpenedFile made = createFresh(host_, copyPath_, "w", target_);
    copy_ = made.file;
    copyFailure_ = std::move(made.status);
    copyFailed_ = copy_ == nullptr;
    copyMade_ = copy_ != nullptr;
  }
  return copy_ != nullptr;
}

void RebuiltFile::write(std::string_view text) {
  if (!spilled_) {
    held_.append(text);
    if (held_.size() <= kHeldBytes) {
      return;
    }
    spilled_ = true;
    if (!createCopy()) {
      held_.clear();
      return;
    }
    written_ = writeText(copy_, held_);
    held_.clear();
    held_.shrink_to_fit();
    return;
  }
  if (copy_ != nullptr) {
    written_ = writeText(copy_, text) && written_;
  }
}

// Read as the cleaning read it, so that line ends compare as they would be
// written back.
bool RebuiltFile::equalsTarget() {
  if (original_ != nullptr) {
    return held_ == *original_;
  }
  // Read as the cleaning read it, so that line ends compare as they would
  // be written back; a bigger file cannot be equal.
  const std::optional<std::string> text =
      host_.readSmallFile(target_, held_.size()).text;
  return text && *text == held_;
}

RebuiltFile::Result RebuiltFile::commit(Log& log) {
  if (!spilled_ && equalsTarget()) {
    if (copy_ == nullptr && host_.mightExist(copyPath_)) {
      // A copy an interrupted run left behind.
      std::ignore = host_.deleteFile(copyPath_);
    }
    std::ignore = discard();
    return Result::kUnchanged;
  }
  if (!createCopy()) {
    return Result::kNoCopy;
  }
  if (!spilled_) {
    written_ = writeText(copy_, held_);
  }
  OwnedFile copy(copy_);
  copy_ = nullptr;
  const bool replaced = commitReplacement(host_, log, std::move(copy), written_,
                                          copyPath_, target_);
  copyMade_ = false;  // it took the target's name, or it is gone
  return replaced ? Result::kReplaced : Result::kFailed;
}

HostStatus RebuiltFile::discard() {
  if (copy_ != nullptr) {
    std::fclose(copy_);
    copy_ = nullptr;
  }
  if (!copyMade_) {
    return HostStatus();
  }
  copyMade_ = false;
  return host_.deleteFile(copyPath_);
}

std::string creationFailure(const HostStatus& why) {
  return why.taken() ? std::strerror(EEXIST) : why.reason();
}

}  // namespace ostrel
