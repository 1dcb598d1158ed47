#include "run/reports.h"

#include "platform/console.h"
#include "platform/standard_error.h"
#include "run/exit.h"
#include "run/run.h"
#include "run/screens.h"
#include "run/finish.h"
#include "text/text.h"

namespace halvek {

void UsageError(Run& run, const std::string& what) {
  run.console.Flush();
  WriteStandardError(what + "; see '" + run.build.programName + " --help'");
  EndProgram(kExitUsage);
}

int ConfigErrorStatus(const Run& run) { return run.choices.checkOnly ? 1 : kExitConfig; }

void ConfigError(Run& run, std::string_view text, std::string_view note) {
  Console& con = run.console;
  if (!run.headerShown) {
    con.SetColor(kLightRed);
    ShowHeader(run);
  }
  ErrorLine(run, "Error: " + std::string(text), kYellow);
  if (!note.empty()) con.WriteErrorLine(note);
  con.SetColor(kWhite);
  if (run.busy.taken()) FinishRun(run);
  EndProgram(ConfigErrorStatus(run));
}

void RouteFileError(Run& run, const RouteError& error) {
  if (error.kind == RouteError::kIoError) FatalError(run, error.status);
  if (error.kind == RouteError::kMissing) {
    run.console.SetColor(kLightRed);
    run.console.WriteErrorLine("   Error: Could not open " + run.home.configDir + kRouteFileName +
                               ".");
    CheckStatus(run, run.busy.Release(run.home.stateDir));
    EndProgram(ConfigErrorStatus(run));
  }
  std::string message =
      "Error reading routefile: Line " + DecimalText(error.line) + error.kindText;
  run.console.WriteErrorLine("  " + message);
  LogLine(run, '!', message);
  run.console.SetColor(kLightRed);
  run.console.WriteLine("  Aborting...");
  run.console.NewLine();
  FinishRun(run);
  EndProgram(ConfigErrorStatus(run));
}

void DirectoryError(Run& run, const std::string& shown, const std::string& problem) {
  ErrorLine(run, "Error: Directory " + shown + " " + problem + "!");
  run.console.SetColor(kLightGrey);
}

void ReportSkipped(Run& run, const char* tooWhat) {
  ErrorLine(run, "Error: " + run.current.fileName + " is too " + tooWhat +
                     " to be a message, skipped!");
}

void ReportNotAFile(Run& run, std::string_view name) {
  ErrorLine(run, "Error: " + std::string(name) + " is not a file, skipped!");
}

}  // namespace halvek
