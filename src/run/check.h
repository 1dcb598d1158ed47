// The rule check (--check): HALVEK.CFG and ROUTE.HV read and checked as a
// run reads them, and the rules listed as the program understood them.
#pragma once

#include "run/exit.h"

namespace halvek {

struct Run;

// Shows the home, the files read and each value of HALVEK.CFG as
// understood (NETDIR with the state of its directory), compiles ROUTE.HV in
// memory (ROUTE.BIN is neither read nor written), warns of every line of
// HALVEK.CFG (run.configPassedOver) and of ROUTE.HV that a run passes over,
// naming the keyword it resembles, checks the configuration as a full run
// does, looks at the netmail directory, and lists the TODO order and every
// rule. An error is reported as a run reports it and ends the run with
// exit status 1. Gives the Exit of 1 when there was a warning, else of 0.
// Expects the configuration read and the run's files made read-only.
Exit CheckRules(Run& run);

}  // namespace halvek
