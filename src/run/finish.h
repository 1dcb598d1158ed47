// The end of a run that holds the busy marker: the tosser's lock let go,
// the rule tables freed, the log's end line, the marker deleted. Every
// report that ends a run calls it; it ends nothing itself.
#pragma once

#include "run/exit.h"

namespace halvek {

struct Run;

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
