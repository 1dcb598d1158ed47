// --forget on a JAM message base: this system's TRACE subfields taken out
// of the messages the sysop names by their numbers, so that the next run
// routes them again.
#pragma once

#include <span>

#include "run/exit.h"

namespace halvek {

struct Run;

// The run of --forget over the message numbers `args` of the JAM base
// NETDIR names (a dry run when run.choices.dryRun is set). Every argument
// is looked at first: one that is no number of a message of the base (not
// deleted) gets a line on standard error, nothing changes and the run ends
// with kExitUsage. Then, under JAM's lock, each message loses the TRACE
// subfields that name this system's addresses, and nothing else.
Exit JamForgetRun(Run& run, std::span<const char* const> args);

}  // namespace halvek
