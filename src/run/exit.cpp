#include "run/exit.h"

#include "platform/standard_error.h"
#include "platform/status.h"
#include "run/run.h"

namespace halvek {

std::string FatalErrorText(const Status& status) { return "fatal " + status.ToString(); }

int FatalExitStatus(const Status& status) {
  const int number = status.error().number();
  return number > 255 ? 255 : (number < 1 ? 1 : number);
}

Exit LogLine(Run& run, char marker, std::string_view text) {
  return EndStepIfFailed(run, run.log.Write(marker, text));
}

Exit ErrorLine(Run& run, std::string_view text, int color) {
  return EndStepIfFailed(run, ReportError(Reporter{run.console, run.log}, text, color));
}

Exit ReportLine(Run& run, int color, char marker, std::string_view text) {
  if (marker == '!') return ErrorLine(run, text, color);
  Console& con = run.console;
  if (con.Column() != 1) con.NewLine();
  con.SetColor(color);
  con.WriteLine("   " + std::string(text));
  return LogLine(run, marker, text);
}

Exit FatalError(Run& run, const Status& status) {
  std::string report = FatalErrorText(status);
  WriteStandardError(report);
  report[0] = 'F';
  IgnoreError(run.log.Write('!', report),
              "the error is on standard error already, and it ends the run");
  return Exit(FatalExitStatus(status));
}

}  // namespace halvek
