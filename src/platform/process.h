// The running program: its own file, and the processes of the system.
#pragma once

#include <string>

namespace halvek {

// The directory of the running executable (/proc/self/exe, symbolic links
// resolved), ending in '/'. Empty when the kernel does not tell.
std::string ExecutableDir();

// The process id of this program.
long CurrentProcess();

// False when no process `pid` runs on this system (it ended); true when one
// runs or when that cannot be told.
bool ProcessRuns(long pid);

}  // namespace halvek
