// The running program: its own file, and the processes of the system.
#pragma once

#include <string>
#include <string_view>

namespace halvek {

// The directory of the running executable (/proc/self/exe, symbolic links
// resolved), ending in '/'. Empty when the kernel does not tell.
std::string ExecutableDir();

// The process id of this program.
long CurrentProcess();

// False when no process `pid` runs on this system (it ended); true when one
// runs or when that cannot be told.
bool ProcessRuns(long pid);

// Whether `exe`, the executable of a process as /proc/<pid>/exe names it, is
// one of the programs halvek and halvek2 (its last component; the kernel's
// " (deleted)" behind it when the file was replaced, by an upgrade, while
// the process ran).
bool IsHalvekExecutable(std::string_view exe);

// Whether process `pid`, which runs, runs halvek or halvek2: the name of its
// executable file, or its command name where the system does not show
// another user's executable. False for a process that has ended, its
// parent not yet told (it holds no files). True when it cannot be told
// (no /proc).
bool IsHalvekProcess(long pid);

// Whether process `pid` can no longer be at work on Halvek's files: it no
// longer runs, or the process of that id now runs another program.
bool StoppedRun(long pid);

// Temporary files of the program start with this prefix, which no name the
// program searches for ("*.MSG", "*.MST", ROUTE.BIN) can match.
inline constexpr char kTempFilePrefix[] = ".hvtmp-";

// The process id in the name of a temporary file of Halvek
// (kTempFilePrefix, the id, '-', a count), or 0 for another name.
long TemporaryFileMaker(std::string_view name);

}  // namespace halvek
