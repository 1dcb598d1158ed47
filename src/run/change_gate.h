// The tosser's lock and its high-water mark while a run changes the netmail
// directory. Before every change (a rewritten or deleted message, the
// carbon copies turned into messages, a renumbering) the run looks that the
// tosser has not taken its lock back, and lowers the mark below the message
// first, the mark's write on its way to the disk before the change: no end
// of the run, an error, a kill or a power loss, leaves a changed message
// at or below the mark, where the tosser's scan never looks again.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/status.h"
#include "run/exit.h"

namespace halvek {

struct Run;

// The gate the actions ask before a change (MessageWork::gate), and the
// message pass before it writes a message back.

// Reads the tosser's high-water mark (run.highWaterName) into run.mark;
// run.markFound tells whether it holds one. A failure to read it other than
// its being gone is returned.
[[nodiscard]] Status ReadMark(Run& run);

// Lowers the mark to `number` - 1 when message `number` lies at or below
// it, while the run holds the tosser's lock (never in a dry run, never
// without the lock: the tosser may then be rewriting 1.msg). The mark is
// never raised. *kept is false when another program kept changing 1.msg
// meanwhile, so the mark could not be kept below the message: the change
// must not be made. A failure to write the mark or the log is returned.
[[nodiscard]] Status KeepMarkBelow(Run& run, uint32_t number, bool* kept);

// Before a change of the directory outside the message pass, and after a
// message the tosser's lock was found lost at: when the tosser has taken
// its lock back, waits for it again (TakeTosserLock, which may end the
// run) and reads the mark anew. Does nothing without TOSSERLOCK. A
// failure to look at the lock is a fatal I/O error.
Exit HoldTosserLock(Run& run);

}  // namespace halvek
