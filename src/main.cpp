// Entry point of halvek and halvek2; HALVEK_16BIT selects the build profile.
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/process.h"
#include "run/driver.h"

// Gathers console, environment, clock and profile into one Run, whose RunProgram result becomes
// the exit code; an argc of 0 gives count 0, not -1.
int main(int argc, char** argv) {
  using namespace halvek;
  // Declared before `run`, which receives it, so it is destroyed after `run`.
  ScreenConsole console(stdout, DetectConsoleOptions());
  Run run(*DefaultEnv(), console, *SystemClock(), HALVEK_16BIT ? kProfile16 : kProfile32);
  run.home.programDir = ExecutableDir();
  if (const char* home = std::getenv("HALVEK_DIR")) run.home.halvekDir = home;
  return RunProgram(run, argc > 1 ? argc - 1 : 0, argv + 1);
}
