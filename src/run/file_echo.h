#pragma once

// File echoes: a distributed file and, right after it in the flow file, the
// TIC that describes it. The pair is matched by the TIC's "File " line, and
// flow files are reordered so that every file is followed by its TIC.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/flow_entry.h"
#include "run/run_state.h"

namespace ostrel {

// What is read of a TIC at most: a TIC is a few lines, and a file that
// only claims to be one must not keep the run reading.
inline constexpr std::size_t kTicBytes = 1u << 20;

// The value of the first line that starts with `keyword` (any case, e.g.
// "File " or "Area "), after the blanks that follow it; read from where
// the reader stands.
std::optional<std::string> ticKeywordValue(LineReader& lines,
                                           std::string_view keyword);

// The value of the TIC's first "File " line (any case), after the blanks
// that follow the keyword; nothing when the TIC cannot be read (then
// `unreadable`, when given, says why; else it is left as it is) or has
// none.
std::optional<std::string> ticFileValue(Host& host, const std::string& ticPath,
                                        HostStatus* unreadable = nullptr);

// True when the TIC at `ticPath` names `fileName` (without regard to case,
// as the host's names have it); `unreadable` as for ticFileValue.
bool ticMatchesFile(Host& host, const std::string& fileName,
                    const std::string& ticPath,
                    HostStatus* unreadable = nullptr);

// The order the four passes give `records` (flow-file lines): packets,
// bundles, each file before the TIC that describes it (each TIC read once,
// names compared as ticMatchesFile does), then the rest; as indexes into
// `records`. TICs are read through `host`;
// `separator` ends the directory part of an entry.
std::vector<std::size_t> flowFileOrder(Host& host, char separator,
                                       const std::vector<std::string>& records);

// The most a flow file may hold to be ordered: its entries, and their bytes
// (each at most a path long). The ordering holds them all, and a few words
// more for each; at the bounds that stays well under 64 MiB. A bigger flow
// file is left in its order.
inline constexpr std::size_t kMaxOrderedEntries = 100000;
inline constexpr std::size_t kMaxOrderedBytes = 8u << 20;

// Says, one record at a time and holding none, whether flowFileOrder keeps
// records in the order they come: it does while packets come before
// bundles and bundles before the rest, and no TIC comes (its file may move
// up to it).
class FlowOrderWatch {
 public:
  void see(std::string_view record);
  bool keepsOrder() const { return keeps_; }

 private:
  int lastPass_ = 0;
  bool keeps_ = true;
};

// Writes flow-file records to `out` in the order of flowFileOrder while
// they fit in what the ordering takes (kMaxOrderedEntries,
// kMaxOrderedBytes), held meanwhile. Past that they are written as they
// come and none is held: a list too big to sort is left in its order, as a
// flow file is.
class OrderedRecordWriter {
 public:
  OrderedRecordWriter(Host& host, char separator, std::FILE* out)
      : host_(host), separator_(separator), out_(out) {}
  void add(std::string record);
  // Writes what is held; false when any write failed.
  bool finish();
  // After finish: the records were too many to order, and the ordering
  // would have moved some of them.
  bool leftInOrder() const { return passedOn_ && !watch_.keepsOrder(); }

 private:
  void write(std::string_view record);

  Host& host_;
  const char separator_;
  std::FILE* out_;
  std::vector<std::string> held_;
  std::size_t heldBytes_ = 0;
  bool passedOn_ = false;  // past the bounds: written as they come
  bool written_ = true;
  FlowOrderWatch watch_;
};

// The text orderFlowFile would write for the flow file at `path` (with
// about `count` non-empty lines): what a nokill run reads in place of the
// file, which it leaves as it is. Nothing when the file cannot be read (a
// read error is logged) or is left in its order (see orderFlowFile).
std::optional<std::string> orderedFlowText(RunState& run,
                                           const std::string& path,
                                           std::size_t count);

// Rewrites the flow file at `path` (with about `count` non-empty lines) in
// the order of flowFileOrder. Lines are written back unchanged. Returns 0
// when rewritten, 1 when it could not be (the file is then as it was), 2
// when `count` is 0 or the file holds no entry, 3 when it is left in its
// order, logged: it holds more than kMaxOrderedEntries entries or
// kMaxOrderedBytes of them, or a line too long to name a file.
int orderFlowFile(RunState& run, const std::string& path, std::size_t count);

}  // namespace ostrel
