#pragma once

// The directory-search rules of the DOS, OS/2 and Win32 builds, as a layer
// over another host (the POSIX one when these builds run on Linux). It
// makes no OS calls of its own: it only shapes what the host below finds.
//
// - DOS: last-write mode only (USECREATIME has no effect) and 8.3 names: a
//   name that is no 8.3 name cannot exist (nor a directory searched), and
//   names that are no 8.3 names are not returned.
// - OS/2: USECREATIME selects the creation-time search, which returns every
//   entry whatever the kind; its time stamps stay last-write times.
// - Win32: the same search with creation times.
// In the creation-time search a kind-16 search returns names only: size,
// date and time of the caller's entry are left as they were.

#include "platform/host_wrapper.h"
#include "platform/profile.h"

namespace ostrel {

// True for "NAME.EXT" with 1 to 8 characters, then at most one dot and 1 to
// 3 characters, and for "." and "..".
bool isDosName(std::string_view name);

class SearchRules final : public HostWrapper {
 public:
  SearchRules(Host& inner, SearchStyle style)
      : HostWrapper(inner), inner_(inner), style_(style) {}

  void setCreationTimeMode(bool on) override;
  int findFirst(const std::string& pattern, DirEntry& entry, int kind) override;
  int findNext(DirEntry& entry) override;
  void findClose(DirEntry& entry) override;

  // A name that cannot exist in this build is refused; everything else is
  // the host's own.
  PathKind pathKind(const std::string& path) override;
  HostStatus makeDirectory(const std::string& path) override;
  HostStatus createExclusive(const std::string& path) override;
  HostStatus publishFile(const std::string& from,
                         const std::string& to) override;
  OpenedFile openFile(const std::string& path, const char* mode) override;
  OpenedFile createFile(const std::string& path, const char* mode,
                        const std::string& replaces, bool secret) override;
  ReadText readSmallFile(const std::string& path, std::size_t limit) override;
  ReadText readFileStart(const std::string& path, std::size_t limit) override;
  HostStatus renameFile(const std::string& from,
                        const std::string& to) override;
  HostStatus moveFile(const std::string& from, const std::string& to) override;

 private:
  // DOS: the name (for a search pattern, the directory searched) must be an
  // 8.3 name.
  bool reachable(const std::string& path) const;
  int fill(DirEntry& entry, int found);

  Host& inner_;
  const SearchStyle style_;
  bool creationTime_ = false;
  DirEntry inner_entry_;
  int kind_ = kSearchFiles;
};

}  // namespace ostrel
