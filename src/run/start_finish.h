// The start and the finish of a run that changes messages: the busy marker,
// the rules, the log and the tosser's lock.
#pragma once

#include <string>

#include "route/route_file.h"
#include "run/exit.h"
#include "run/finish.h"

namespace halvek {

struct Run;

// The start of a run that changes messages: shows the screen header (and
// that a dry run changes nothing), takes the busy marker (a marker of a stopped run is taken over),
// loads the rules (ROUTE.BIN or ROUTE.HV, which names the log), begins the log and warns of the
// lines of HALVEK.CFG and ROUTE.HV passed over (ReportPassedOver). Another copy at work, or a
// route file that cannot be used, ends the run (the Exit it gives).
Exit StartRun(Run& run);

// Takes the tosser's lock that TOSSERLOCK names (none without the entry),
// through the Env as handed in, so a dry run holds it too. A .busy file a
// killed run left is taken over, with a line that names that run. Still
// held by the tosser after TOSSERWAIT seconds, it ends the run with
// kExitTempFail, finishing it when it holds the busy marker; a lock that
// cannot be made at all is a fatal I/O error.
Exit TakeTosserLock(Run& run);

// The lines of a wait for a lock held by another program, `lock` naming it
// ("the tosser's lock /etc/ftn/crashmail.prefs.busy"): "Waiting for ...",
// once the wait begins; and, when it is still held after TOSSERWAIT
// seconds, the error line, the run finished (when it holds the busy
// marker) and kExitTempFail.
void ShowWaitingForLock(Run& run, const std::string& lock);
Exit LockStillHeld(Run& run, const std::string& lock);

// Removes a .busy file that a killed Halvek left (TosserLock::
// ClearLeftBehind), with the line that names the dead run: a run takes the
// lock only when it has something to change, and the tosser must not wait
// for a dead run meanwhile. A file that cannot be read or removed is a
// fatal I/O error.
Exit ClearTosserLockLeftBehind(Run& run);

// Fills the rule tables from ROUTE.BIN or ROUTE.HV (see rules.h), and
// run.routePassedOver with the lines of ROUTE.HV passed over; a route file
// that cannot be used is reported and ends the run with ConfigErrorStatus.
Exit LoadRulesForRun(Run& run);
// Compiles ROUTE.HV into the tables and ROUTE.BIN; an invalid entry is
// reported, finishes the run and ends it with ConfigErrorStatus.
// A line passed over is told to `passedOver` when it is not null.
Exit CompileRulesForRun(Run& run, const PassedOverFn* passedOver = nullptr);

}  // namespace halvek
