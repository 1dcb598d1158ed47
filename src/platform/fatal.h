// Ending the program: the orderly end and the fatal I/O error.
//
// Both unwind to the program's entry point (RunProgram), which returns the
// exit status. No clean-up of the run happens on the way: a fatal I/O error
// leaves the busy marker behind with the process id in it; the system drops
// its lock as the process ends, and the next run takes it over.
#pragma once

#include <string_view>

#include "platform/env.h"

namespace halvek {

struct ProgramExit {
  int status;
};

// Exit statuses of the ends the program reports itself (those of
// <sysexits.h>), so cron and service managers see what happened.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;     // an argument the program does not know
constexpr int kExitNoInput = 66;   // the netmail directory is missing or unusable
constexpr int kExitTempFail = 75;  // another copy is active
constexpr int kExitConfig = 78;    // configuration or route file missing or invalid

// Ends the program with exit status `status` (0 when not given).
[[noreturn]] void EndProgram(int status = kExitOk);

// Reports on standard error (see WriteStandardError) that `what` failed on
// `path` with error number `err` (the system's error, or a short read or
// write) and ends the program with its number, capped to 255, as exit
// status. The report also goes to the error logger, when one is set.
[[noreturn]] void FatalIoError(IoError err, std::string_view what, std::string_view path);

// Where a fatal I/O error is written besides standard error: the log of the
// run ("Fatal I/O error ..."). A fatal error while the logger writes ends
// the logger quietly; the first error is the one reported. Null: none.
using ErrorLogger = void (*)(void* context, std::string_view text);
void SetErrorLogger(ErrorLogger logger, void* context);

}  // namespace halvek
