// The end of a run and the renumbering: the carbon copies turned into
// messages, the tosser's high-water mark kept honest, the netmail directory
// renumbered (at the end of a run, or as the command /R).
#pragma once

#include <string>

#include "run/exit.h"

namespace halvek {

struct Run;

// The end of the message pass: the closing lines on the screen and in the
// log, the renumbering when MSGRENUM asks for it and a message was
// processed, the carbon copies turned into messages and the tosser's
// high-water mark lowered where it must be, then the tosser's lock let go
// and the run finished (FinishRun).
Exit EndOfRun(Run& run);

// The command /R: renumbers the netmail directory NETDIR names, under the
// tosser's lock, and lowers the tosser's high-water mark to 1 behind it.
// A directory that cannot serve ends the run with kExitNoInput
// (EnterNetmailDirectory).
Exit RenumberOnly(Run& run);

// Renumbers the netmail directory, `path` as EnterNetmailDirectory
// found it (see renumber.h), with the run's services.
Exit RenumberNetmail(Run& run, const std::string& path);

}  // namespace halvek
