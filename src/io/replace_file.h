#pragma once

// Replacing a file by a rebuilt copy: the copy is written completely and
// closed, then renamed over the original in one step, so that a crash or a
// full disk leaves the old file or the new one, never neither.

#include <cstdio>
#include <string>
#include <string_view>

#include "log/log.h"
#include "platform/host.h"

namespace ostrel {

// Writes `text` to `out`; false when the write failed (full disk).
bool writeText(std::FILE* out, std::string_view text);

// Creates `path` anew for writing with `mode` (see Host::createFile): a
// file left there by an interrupted run is removed first, and whatever
// takes its place meanwhile makes the creation fail rather than be written
// through. On failure, why: the creation's, or the removal's when the file
// left there could not be removed.
OpenedFile createFresh(Host& host, const std::string& path, const char* mode,
                       const std::string& replaces = {});

// Why a creation failed, for the log: the system's words, or, where the
// name was taken (by something that could not be removed, such as a
// directory), that it exists.
std::string creationFailure(const HostStatus& why);

// What to do with a file left under a copy's name: a run that holds the
// lock owns the name and removes what an interrupted run left there; any
// other run makes its copy only where nothing is, so that it never takes
// away a copy another run is writing.
enum class LeftCopy { kRemove, kKeep };

// Replaces `target` by a file holding `text`, through `copyPath` in the
// same directory: made exclusively, written, synced, closed and renamed
// over `target` in one step, so that `target` is always either its old
// self or the whole new text. False after a failure, which is said to
// `log` at level 1 ("Can't create temp file ", "Error writing ", "Can't
// rename "); `target` then stays as it was and the copy is gone.
bool replaceWhole(Host& host, Log& log, const std::string& copyPath,
                  const std::string& target, std::string_view text,
                  LeftCopy left);

// The name of the copy a file is rebuilt in: its last `dollars` characters
// turned into "$" (".flo" -> ".f$$" for the cleaning, ".fl$" for the
// ordering and the pause lists).
std::string copyPathOf(const std::string& path, std::size_t dollars);

// The rebuilt text of `target`, held in memory while it is small: a rebuild
// that comes out equal to the file on disk leaves that file alone (no copy
// written, no sync, no rename), so a run that changes nothing in a flow file
// neither touches it under the mailer's eyes nor pays for it. A big rebuild
// goes on into the copy.
class RebuiltFile {
 public:
  enum class Result { kUnchanged, kReplaced, kNoCopy, kFailed };

  // `original`, when given, is the target's text as read (it must outlive
  // this object): the rebuild is compared with it instead of the file.
  RebuiltFile(Host& host, std::string copyPath, std::string target,
              const std::string* original = nullptr);
  ~RebuiltFile();
  RebuiltFile(const RebuiltFile&) = delete;
  RebuiltFile& operator=(const RebuiltFile&) = delete;

  // Creates the copy now; false when it cannot be made (copyFailure says
  // why). A run about to delete files asks first, so that it never kills
  // what it cannot unlist.
  bool createCopy();
  const HostStatus& copyFailure() const { return copyFailure_; }
  void write(std::string_view text);
  // Replaces the target unless the rebuild equals it. kNoCopy: the copy
  // could not be created (nothing logged, the target stays). kFailed: the
  // target stays as it was, the copy is removed and a level-1 line says
  // "Error writing " with the target's path or "Can't rename " with the
  // copy's path, " to " and the target's.
  Result commit(Log& log);
  // Drops the copy, if one was made; the target stays. Says why the copy
  // could not be deleted. The destructor drops it too: when a failed
  // allocation unwinds the stack midway, no copy is left.
  HostStatus discard();

  // Bytes held in memory before the rebuild goes on into the copy.
  static constexpr std::size_t kHeldBytes = 1u << 20;

 private:
  bool equalsTarget();

  Host& host_;
  std::string copyPath_;
  std::string target_;
  const std::string* original_;
  std::string held_;
  std::FILE* copy_ = nullptr;
  bool copyMade_ = false;  // the copy is on disk under copyPath_
  bool spilled_ = false;
  bool written_ = true;
  bool copyFailed_ = false;
  HostStatus copyFailure_;
};

}  // namespace ostrel
