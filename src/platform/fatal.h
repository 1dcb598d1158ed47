// Ending the program: the orderly end and the fatal I/O error.
//
// Both unwind to the program's entry point (RunProgram), which returns the
// exit status. No clean-up of the run happens on the way: a fatal I/O error
// leaves the busy marker behind, as the sysop expects.
#pragma once

#include <string_view>

namespace halvek {

struct ProgramExit {
  int status;
};

// Ends the program with exit status 0.
[[noreturn]] void EndProgram();

// Reports on standard error that `what` failed on `path` with error number
// `err` (errno, kShortRead or kShortWrite) and ends the program with `err`,
// capped to 255, as exit status.
[[noreturn]] void FatalIoError(int err, std::string_view what, std::string_view path);

}  // namespace halvek
