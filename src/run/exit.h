// How a step of the run ends: going on, or the exit status the program ends
// with; and the fatal error.
//
// Every step of run/ returns an Exit; the caller hands an ending one up at
// once, and the program's entry point (RunProgram) alone ends the program
// with its status. The layers below return what went wrong (a Status), and
// the driver turns it into the report and the Exit here. No clean-up of the
// run happens on the way up: a fatal error leaves the busy marker behind
// with the process id in it; the system drops its lock as the process ends,
// and the next run takes it over.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/status.h"

namespace halvek {

struct Run;

// Exit statuses of the ends the program reports itself (those of
// <sysexits.h>), so cron and service managers see what happened.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;     // an argument the program does not know
constexpr int kExitNoInput = 66;   // the netmail directory is missing or unusable
constexpr int kExitTempFail = 75;  // another copy is active
constexpr int kExitConfig = 78;    // configuration or route file missing or invalid

// What a step came to: the run goes on (the default, status 0), or the
// program ends with `status` (an end a step reports is never 0). True when
// the program ends:
//   if (Exit end = Step(run)) return end;
// A whole command gives its exit status the same way, 0 when it went well.
class [[nodiscard]] Exit {
 public:
  constexpr Exit() = default;
  constexpr explicit Exit(int status) : status_(status) {}

  constexpr explicit operator bool() const { return status_ != 0; }
  constexpr int status() const { return status_; }

 private:
  int status_ = 0;
};

// The report of the failed `status` ("fatal I/O error 5 (Input/output
// error) while reading message /net/1.msg") and the exit status it ends the
// program with: its error number, capped to 255.
std::string FatalErrorText(const Status& status);
int FatalExitStatus(const Status& status);

// Reports the failed `status` on standard error (see WriteStandardError)
// and in the log of the run, once the log is known ("Fatal I/O error ..."),
// and gives the Exit of FatalExitStatus. A failure to write the log line
// passes silently: the error reported is the one that counts.
Exit FatalError(Run& run, const Status& status);

// The step ends with FatalError when `status` failed; it goes on else.
inline Exit EndStepIfFailed(Run& run, const Status& status) {
  if (!status.ok()) return FatalError(run, status);
  return {};
}

// A log line (Log::Write) and ReportError (see actions/message_work.h) for
// the driver, to which a log that cannot be written is a fatal error.
Exit LogLine(Run& run, char marker, std::string_view text);
Exit ErrorLine(Run& run, std::string_view text, int color = kLightRed);
// A line of its own on the screen in `color`, "   " + `text`, and in the log
// with `marker`; an error line ('!') goes to standard error too (ErrorLine).
Exit ReportLine(Run& run, int color, char marker, std::string_view text);

}  // namespace halvek
