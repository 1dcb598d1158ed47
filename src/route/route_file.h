// ROUTE.HV and ROUTE.BIN: compiling, loading and writing the rule tables.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/env.h"

namespace halvek {

struct Run;

// Fills the rule tables from ROUTE.BIN when it is up to date, else compiles
// ROUTE.HV. Ends the program itself when the route file cannot be used.
void LoadRouteTables(Run& run);

// Reads ROUTE.HV, checks every entry and fills the tables, TODO and LOGFILE;
// writes ROUTE.BIN when the whole file is accepted. The first invalid entry
// is reported and ends the program.
void CompileRouteFile(Run& run);

// Writes the tables to ROUTE.BIN.
void WriteRouteBin(Run& run);

// Releases the rule records; the counts keep their values.
void FreeRouteTables(Run& run);

int32_t DateTimeToSeconds(int year, int month, int day, int hour, int minute, int second);
uint16_t DayNumber(int year, int month, int day);

}  // namespace halvek
