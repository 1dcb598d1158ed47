// The rule check (--check): HALVEK.CFG and ROUTE.HV read and checked as a
// run reads them, and the rules listed as the program understood them.
#pragma once

#include <string>
#include <vector>

namespace halvek {

class Env;
struct Run;

// A line of HALVEK.CFG that a run passes over although it is neither empty
// nor a remark: its number, counted from 1, and its text, trimmed.
struct PassedOverLine {
  size_t line;
  std::string text;
};

// Shows the home, the files read and each value of HALVEK.CFG as
// understood (NETDIR with the state of its directory), compiles ROUTE.HV in
// memory (ROUTE.BIN is neither read nor written), warns of every line of
// HALVEK.CFG (`configPassedOver`) and of ROUTE.HV that a run passes over,
// naming the keyword it resembles, checks the configuration as a full run
// does, looks at the netmail directory, and lists the TODO order and every
// rule. An error is reported as a run reports it and ends the program with
// exit status 1. Returns 1 when there was a warning, else 0. Expects the
// configuration read and the run's files made read-only.
int CheckRules(Run& run, const std::vector<PassedOverLine>& configPassedOver);

// Why `path` cannot serve as the netmail directory ("does not exist", "is
// not a directory", ...); empty when it can.
std::string DirectoryProblem(Env& env, const std::string& path);

// Reports that the netmail directory `shown` cannot be used, for `problem`,
// on the screen and, once the log is known, in the log.
void DirectoryError(Run& run, const std::string& shown, const std::string& problem);

}  // namespace halvek
