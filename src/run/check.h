// The rule check (--check): HALVEK.CFG and ROUTE.HV read and checked as a
// run reads them, and the rules listed as the program understood them.
#pragma once

#include <string>

namespace halvek {

class Env;
struct Run;

// Compiles ROUTE.HV in memory (ROUTE.BIN is neither read nor written),
// looks at the netmail directory, and lists the TODO order and every rule.
// An error is reported as a run reports it and ends the program with exit
// status 1. Returns 0. Expects the configuration read and the run's files
// made read-only.
int CheckRules(Run& run);

// Why `path` cannot serve as the netmail directory ("does not exist", "is
// not a directory", ...); empty when it can.
std::string DirectoryProblem(Env& env, const std::string& path);

// Reports that the netmail directory `shown` cannot be used, for `problem`,
// on the screen and, once the log is known, in the log.
void DirectoryError(Run& run, const std::string& shown, const std::string& problem);

}  // namespace halvek
