// Entering the netmail directory NETDIR names: the one way every command
// that works on it (a run, a dry run, the renumbering, --check, --forget)
// finds it, tells that it cannot serve and holds it open.
#pragma once

#include <string>

#include "run/exit.h"

namespace halvek {

struct Run;

// Resolves NETDIR (HALVEK.CFG read and checked) into run.netmailDir, both
// its names then ending in '/', and holds it open in run.openNetmail for
// the rest of the run. A directory that cannot serve is reported under
// its shown name (DirectoryError, after the screen header when that is not
// shown yet), finishes the run when it holds the busy marker and ends it
// with kExitNoInput (1 in the rule check); a failure to look at it on the
// way or to open it is a fatal I/O error ("entering directory"). A JAM
// base (run.netmailDir.jam()) is only found here: nothing is opened, and
// the caller tells what it does with one.
Exit EnterNetmailDirectory(Run& run);

// The line that tells a renumbering does not apply to the JAM base NETDIR
// names (messages of a JAM base have no file names to renumber).
std::string JamNotRenumberedText(const Run& run);

}  // namespace halvek
