// The program's entry: the command line read, and the command it selects
// run (see Command).
#pragma once

#include <initializer_list>

#include "run/run.h"

namespace halvek {

// The program: looks at the command-line arguments `args` (without the
// program's name), finds the home, reads the configuration and makes the run
// the arguments ask for. Returns the exit status.
int RunProgram(Run& run, std::initializer_list<const char*> args);
int RunProgram(Run& run, int argc, const char* const* argv);
// The run with one argument, or none when `arg` is null.
int RunProgram(Run& run, const char* arg);

}  // namespace halvek
