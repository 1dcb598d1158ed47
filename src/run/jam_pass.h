// The message pass over a JAM message base: every message the base holds
// looked at without JAM's lock, JAM's lock taken only for the messages a
// rule changes, and those read again and changed under it.
#pragma once

#include <cstdint>
#include <string>

#include "run/exit.h"

namespace halvek {

class JamBase;
struct Run;

// Takes JAM's lock on `base` (JamBase::Lock, which reads it again), waiting
// up to TOSSERWAIT seconds while another program holds it; a base that
// stays locked ends the run with kExitTempFail, a failure to lock or read
// it with a fatal I/O error.
Exit TakeJamLock(Run& run, JamBase& base);

// Opens the JAM base NETDIR names into `base` and reads it. Read without
// the lock, a base may be caught while the tosser writes a message (its
// index entry before its header): one that reads as damaged is read again
// under JAM's lock (TakeJamLock), which is then let go. A base damaged
// under the lock too, or one that cannot be opened, is a fatal I/O error.
Exit OpenJamBase(Run& run, JamBase& base);

// The label of message `number` of a JAM base on the screen and in the
// log: "message 12".
std::string JamMessageLabel(uint32_t number);

// The message pass of a full run (or a dry run) when NETDIR names a JAM
// base, after the run started; ends with EndOfRun. A base that cannot be
// read is a fatal I/O error and changes nothing.
Exit JamMessagePass(Run& run);

}  // namespace halvek
