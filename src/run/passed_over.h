// The lines of HALVEK.CFG and ROUTE.HV that a run passes over although they
// are neither empty nor a remark: the warning that names each, in the same
// words for the rule check and for every run.
#pragma once

#include <string>

#include "route/route_file.h"
#include "run/exit.h"

namespace halvek {

struct Run;

// Which of the two files a line passed over is in.
enum class PassedOverFile { kConfig, kRoute };

// "Warning: ROUTE.HV line 7 is passed over: FLAG *@* *@* +L -S (did you
// mean FLAGS?)": the file, the line and its text, and the keyword its first
// word resembles, or that a keyword stands in it without a value or with a
// tab behind it. In UTF-8 for a line of ROUTE.HV.
std::string PassedOverWarning(PassedOverFile file, const PassedOverLine& line);

// The warnings of the lines the run passed over (run.configPassedOver, then
// run.routePassedOver), once: each on the screen and standard error in
// colour 14, and in the log with the marker "!" once the log is known.
Exit ReportPassedOver(Run& run);

}  // namespace halvek
