// The full run (and the dry run) over the netmail directory: entering it,
// one search of it, and every message it holds read, given the rules of
// the TODO order and written back when changed.
#pragma once

#include "run/exit.h"

namespace halvek {

struct Run;

// The full run, after the configuration was read and checked: the screen
// header, the start of the run (StartRun), the netmail directory entered
// and searched, every message processed, and the end of the run
// (EndOfRun). A netmail directory that cannot serve ends the run with
// kExitNoInput (EnterNetmailDirectory).
Exit FullRun(Run& run);

// Reads the current message (current.fileName) into the working copy
// with its time stamp; *isMessage tells whether it was read as one. A file
// too short or too long to be a message is reported on the screen and in
// the log and gives false (a too short 1.msg, a tosser's high-water mark
// being rewritten, without a report); so does a file gone since the
// directory search (one line, see LeaveForNextRun), and silently a file
// another program is still writing. Any other failed read is a fatal I/O
// error. Expects the netmail directory entered.
Exit ReadCurrentMessage(Run& run, bool* isMessage);

// Writes the working copy back to the current message with the time stamp
// it had, when the file is still the one that was read; else the message's
// changes and copies are dropped for this run (LeaveForNextRun). Any other
// failure is a fatal I/O error.
Exit WriteCurrentMessage(Run& run);

}  // namespace halvek
