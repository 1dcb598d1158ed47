// The error reports of the driver that end the run or leave a file
// alone: an unknown argument, a configuration or route file that cannot be
// used, a netmail directory that cannot serve, a file skipped by the
// message pass. (A failed Status is reported by FatalError, run/exit.h.)
// Each gives the Exit the run ends with; a report that ends nothing itself
// gives one only when its log line fails.
#pragma once

#include <string>
#include <string_view>

#include "route/route_file.h"
#include "run/exit.h"

namespace halvek {

struct Run;

// An argument the program does not know: one line on standard error, the
// Exit of kExitUsage, nothing else done.
Exit UsageError(Run& run, const std::string& what);

// A text in UTF-8 (one that holds text of the route file) in the node's
// charset, as the log and the other programs sharing it expect it; "?" for
// what that charset cannot hold.
std::string LogTextOf(const Run& run, std::string_view utf8);

// A configuration error (HALVEK.CFG or ROUTE.HV missing, unreadable or
// holding an invalid entry): shows the screen header in colour 12 when it is
// not shown yet, then "   Error: " + `text` in colour 14 (see ReportError:
// on standard error too, and logged with the marker "!" when the log is
// known), finishes the run when it holds the busy marker, and gives the
// Exit of kExitConfig (1 in the rule check). A `note`, when not empty,
// follows on the screen and on standard error as a line of its own.
Exit ConfigError(Run& run, std::string_view text, std::string_view note = {});

// The exit status of a configuration error: kExitConfig, or 1 in the rule
// check.
int ConfigErrorStatus(const Run& run);

// The route file cannot be used: an invalid entry is reported on the
// console, on standard error and in the log and finishes the run; a route
// file that cannot be read is reported (console, standard error) and the
// busy marker deleted, with no log line and no end of the run. Either gives
// the Exit of ConfigErrorStatus. A ROUTE.HV or ROUTE.BIN that is there
// but could not be read is a fatal I/O error (FatalError).
Exit RouteFileError(Run& run, const RouteError& error);

// Reports that the netmail directory `shown` cannot be used, for `problem`,
// on the screen and, once the log is known, in the log.
Exit DirectoryError(Run& run, const std::string& shown, const std::string& problem);

// Reports the current message as a file that is not processed as a message
// (`tooWhat`: "short" or "long").
Exit ReportSkipped(Run& run, const char* tooWhat);

// Reports a name of the message pattern that is no ordinary file (a
// directory, a dangling symbolic link, a device); it is left alone.
Exit ReportNotAFile(Run& run, std::string_view name);

}  // namespace halvek
