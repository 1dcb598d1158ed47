// The run driver: the command line, the busy marker, the message pass and
// the orderly ends of a run.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "run/run.h"
#include "run/exit.h"

namespace halvek {

// Frees the rule tables, writes the end line of the log and deletes the busy
// marker; lets the tosser's lock go when it is still held. Does not end the
// program.
void FinishRun(Run& run);

// Takes the tosser's lock that TOSSERLOCK names (none without the entry),
// through the Env as handed in, so a dry run holds it too. Still held by
// the tosser after TOSSERWAIT seconds, it ends the program with
// kExitTempFail, finishing the run when it holds the busy marker; a lock
// that cannot be made at all is a fatal I/O error.
void TakeTosserLock(Run& run);

// Lets the tosser's lock go (run.tosserLock): at the end of a run, after
// its last change of the netmail directory; work that must be done while
// the tosser keeps off goes just before the call in EndOfRun. Does nothing
// when no lock is held, so every end of the program may call it.
void ReleaseTosserLock(Run& run);

// A configuration error (HALVEK.CFG or ROUTE.HV missing, unreadable or
// holding an invalid entry): shows the screen header in colour 12 when it is
// not shown yet, then "   Error: " + `text` in colour 14 (see ReportError:
// on standard error too, and logged with the marker "!" when the log is
// known), finishes the run when it holds the busy marker, and ends the
// program with kExitConfig (1 in the rule check). A `note`, when not empty,
// follows on the screen and on standard error as a line of its own.
[[noreturn]] void ConfigError(Run& run, std::string_view text, std::string_view note = {});

// The exit status of a configuration error: kExitConfig, or 1 in the rule
// check.
int ConfigErrorStatus(const Run& run);

// The start of a run that changes messages, after the screen header: takes
// the busy marker (a marker of a stopped run is taken over), loads the
// rules (ROUTE.BIN or ROUTE.HV, which names the log) and begins the log.
// Another copy at work, or a route file that cannot be used, ends the
// program.
void StartRun(Run& run);

// Reports that the netmail directory `shown` cannot be used, for `problem`,
// on the screen and, once the log is known, in the log.
void DirectoryError(Run& run, const std::string& shown, const std::string& problem);

// Writes the screen header.
void ShowHeader(Run& run);

// Reads the current message (current.fileName) into the working copy
// with its time stamp. A file too short or too long to be a message is
// reported on the screen and in the log and gives false (a too short 1.msg,
// a tosser's high-water mark being rewritten, without a report); so does a
// file gone since the directory search (one line, see LeaveForNextRun), and
// silently a file another program is still writing. Any other failed read
// is a fatal I/O error.
bool ReadMessage(Run& run);

// Writes the working copy back to the current message with the time stamp
// it had, when the file is still the one that was read; else the message's
// changes and copies are dropped for this run (LeaveForNextRun). Any other
// failure is a fatal I/O error.
void WriteMessage(Run& run);

// Fills the rule tables from ROUTE.BIN or ROUTE.HV (see rules.h); a
// route file that cannot be used is reported and ends the program with
// ConfigErrorStatus.
void LoadRouteTables(Run& run);
// Compiles ROUTE.HV into the tables and ROUTE.BIN; an invalid entry is
// reported, finishes the run and ends the program with ConfigErrorStatus.
// A line passed over is told to `passedOver` when it is not null.
void CompileRouteFile(Run& run, const PassedOverFn* passedOver = nullptr);

// Renumbers the netmail directory, `path` as ResolveNetmailDirectory
// found it (see renumber.h), with the run's services.
void RenumberDirectory(Run& run, const std::string& path);

// The program: looks at the command-line arguments `args` (without the
// program's name), finds the home, reads the configuration and makes the run
// the arguments ask for. Returns the exit status.
int RunProgram(Run& run, std::initializer_list<const char*> args);
int RunProgram(Run& run, int argc, const char* const* argv);
// The run with one argument, or none when `arg` is null.
int RunProgram(Run& run, const char* arg);

}  // namespace halvek
