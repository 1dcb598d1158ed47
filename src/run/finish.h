// The log's begin of a run that holds the busy marker, and its end: the
// tosser's lock let go, the rule tables freed, the log's end line, the
// marker deleted. Every report that ends a run calls FinishRun; it ends
// nothing itself.
#pragma once

#include "run/exit.h"

namespace halvek {

struct Run;

// The empty line and the begin line of the run in the log, once the rules
// have named it, and the line of a busy marker taken over from a run that
// stopped. Every run that writes an end line into the log has begun it so.
Exit BeginLog(Run& run);

// Frees the rule tables, writes the end line of the log and deletes the busy
// marker; lets the tosser's lock go when it is still held. Does not end the
// run itself: the Exit is that of a fatal error on the way.
Exit FinishRun(Run& run);

// Lets the tosser's lock go (run.tosserLock): at the end of a run, after
// its last change of the netmail directory; work that must be done while
// the tosser keeps off goes just before the call in EndOfRun. Does nothing
// when no lock is held, so every end of the program may call it. A lock
// that cannot be let go (its file not removed) is a fatal I/O error: the
// run never ends with 0 while the tosser stays locked out.
Exit ReleaseTosserLock(Run& run);

}  // namespace halvek
