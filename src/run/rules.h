// The rules of a run: ROUTE.BIN when it is up to date, else ROUTE.HV
// compiled and ROUTE.BIN written again.
#pragma once

#include "platform/console.h"
#include "route/route_file.h"

namespace halvek {

// Fills the rule tables from ROUTE.BIN when it is up to date (not older than
// ROUTE.HV) and whole, else compiles ROUTE.HV (CompileRules). Either way the
// lines of ROUTE.HV passed over are told to setup.passedOver when that is
// not null (from ROUTE.BIN: ScanRouteFile). Returns what
// made the route file unusable, or the I/O error of a ROUTE.HV or ROUTE.BIN
// that is there but cannot be read (kIoError); the caller reports it.
RouteError LoadOrCompileRules(const RouteSetup& setup, Console& console);

// Fills the rule tables as LoadOrCompileRules does, but writes nothing and
// shows nothing: a route file compiled stays out of ROUTE.BIN. For a run
// that may not change the node, as one kept out by another copy at work.
RouteError ReadRules(const RouteSetup& setup);

// Compiles ROUTE.HV into the tables and, when the whole file is accepted,
// writes ROUTE.BIN. A ROUTE.BIN that cannot be written is a warning on
// `console` (the run goes on with the rules it compiled, and the next run
// compiles again). Returns what made the route file unusable.
RouteError CompileRules(const RouteSetup& setup, Console& console);

}  // namespace halvek
