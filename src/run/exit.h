// Ending the program: the orderly end and the fatal error.
//
// Both unwind to the program's entry point (RunProgram), which returns the
// exit status; neither leaves run/. The layers below return what went wrong
// (a Status), and the driver turns it into the report and the end here. No
// clean-up of the run happens on the way: a fatal error leaves the busy
// marker behind with the process id in it; the system drops its lock as
// the process ends, and the next run takes it over.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/status.h"

namespace halvek {

struct Run;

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

// The report of the failed `status` ("fatal I/O error 5 (Input/output
// error) while reading message /net/1.msg") and the exit status it ends the
// program with: its error number, capped to 255.
std::string FatalErrorText(const Status& status);
int FatalExitStatus(const Status& status);

// Reports the failed `status` on standard error (see WriteStandardError)
// and in the log of the run, once the log is known ("Fatal I/O error ..."),
// and ends the program with FatalExitStatus. A failure to write the log
// line passes silently: the error reported is the one that counts.
[[noreturn]] void FatalError(Run& run, const Status& status);

// FatalError when `status` failed; nothing else.
inline void CheckStatus(Run& run, const Status& status) {
  if (!status.ok()) FatalError(run, status);
}

// A log line (Log::Write) and ReportError (see actions/message_work.h) for
// the driver, to which a log that cannot be written is a fatal error.
void LogLine(Run& run, char marker, std::string_view text);
void ErrorLine(Run& run, std::string_view text, int color = kLightRed);

}  // namespace halvek
