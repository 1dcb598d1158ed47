// ROUTE.HV and ROUTE.BIN: compiling, loading and writing the rule tables.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/env.h"
#include "route/route_tables.h"

namespace halvek {

struct Run;

// Fills the rule tables from ROUTE.BIN when it is up to date (not older than
// ROUTE.HV) and whole, else compiles ROUTE.HV. Ends the program itself when
// the route file cannot be used.
void LoadRouteTables(Run& run);

// Reads ROUTE.HV, checks every entry and fills the tables, TODO and LOGFILE;
// writes ROUTE.BIN when the whole file is accepted. The first invalid entry
// is reported and ends the program.
void CompileRouteFile(Run& run);

// Writes the tables to ROUTE.BIN, complete under a temporary name and then
// put in place; a TODO other than the default follows the records. When the
// file cannot be written, a warning is shown and the run goes on.
void WriteRouteBin(Run& run);

// Releases the rule records; the counts keep their values.
void FreeRouteTables(Run& run);

// True when the address part of a rule field (the text after its first "@",
// or the whole field without one) is "*" or zone:net/node with an optional
// "." and point, each part "*" or decimal digits of a value up to 65535.
bool CheckAddressField(std::string_view field);

// The address of a rule field as zone, net, node and point; "*" is 65535
// (any value), a missing point is 0. Expects an address CheckAddressField
// accepts.
FidoAddress ParseAddressPattern(std::string_view address);

// Reports the invalid entry on route file line `line` ("Error reading
// routefile: Line N" + kindText) on the console and in the log, finishes the
// run and ends the program with kExitConfig (1 in the rule check).
[[noreturn]] void ReportRouteError(Run& run, uint16_t line, std::string_view kindText);

// The route file cannot be read: reports it, deletes the busy marker and
// ends the program with kExitConfig (1 in the rule check). No log line, no
// end of the run.
[[noreturn]] void ReportMissingRouteFile(Run& run);

int32_t DateTimeToSeconds(int year, int month, int day, int hour, int minute, int second);
uint16_t DayNumber(int year, int month, int day);

}  // namespace halvek
