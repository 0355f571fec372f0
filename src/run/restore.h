#pragma once

// Undoing a kill (ostrelx --restore): what a day's run moved into the attic
// goes back where it was, and the lines it took out of flow files go back
// in, under the link's busy flag; then the sysop is told which pause and
// unlink requests that run sent, and what to write to take them back.
//
// The journal is text the run's user may change, so it is only a list of
// wishes: a record is put back only where a kill of that link could have
// taken it (a flow file of the link; its netmail; a file of its boxes; the
// very file its own flow-file line names), never over anything, never
// through a link, and only from the link's own directory in the attic.

#include <optional>
#include <string>
#include <string_view>

#include "fido/address.h"
#include "run/run_state.h"

namespace ostrel {

struct RestoreOrder {
  std::optional<FtnAddress> link;  // nothing: every link the day holds
  std::string day;                 // "YYYYMMDD"; empty: the latest one
};

// The attic's day name "YYYYMMDD" for a date "YYYY-MM-DD"; nothing for any
// other text.
std::optional<std::string> restoreDayOf(std::string_view date);

// Restores what `order` names, each step in the log. What could not be done
// (a record refused, a file whose place is taken, a busy link, nothing in
// the attic) is a failure of the run. With NOKILLMODE it says what it would
// restore and changes nothing. Returns the signal that stopped it between
// links, or 0.
int restoreFromAttic(RunState& run, const RestoreOrder& order);

}  // namespace ostrel
