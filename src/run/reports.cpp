#include "run/reports.h"

#include "platform/console.h"
#include "platform/standard_error.h"
#include "run/exit.h"
#include "run/finish.h"
#include "run/node_config.h"
#include "run/run.h"
#include "run/screens.h"
#include "text/charset.h"
#include "text/text.h"

namespace halvek {

Exit UsageError(Run& run, const std::string& what) {
  run.console.Flush();
  WriteStandardError(what + "; see '" + run.build.programName + " --help'");
  return Exit(kExitUsage);
}

std::string LogTextOf(const Run& run, std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return NodeCharset(run.config).FromUtf8(utf8, utf8.size());
}

int ConfigErrorStatus(const Run& run) { return run.choices.checkOnly ? 1 : kExitConfig; }

Exit ConfigError(Run& run, std::string_view text, std::string_view note) {
  Console& con = run.console;
  if (!run.headerShown) {
    con.SetColor(kLightRed);
    ShowHeader(run);
  }
  if (Exit end = ErrorLine(run, "Error: " + std::string(text), kYellow)) return end;
  if (!note.empty()) con.WriteErrorLine(note);
  con.SetColor(kWhite);
  if (run.busy.taken()) {
    if (Exit end = FinishRun(run)) return end;
  }
  return Exit(ConfigErrorStatus(run));
}

Exit RouteFileError(Run& run, const RouteError& error) {
  if (error.kind == RouteError::kIoError) return FatalError(run, error.status);
  if (error.kind == RouteError::kMissing) {
    run.console.SetColor(kLightRed);
    run.console.WriteErrorLine("   Error: Could not open " + run.home.configDir + kRouteFileName +
                               ".");
    if (Exit end = EndStepIfFailed(run, run.busy.Release(run.home.stateDir))) return end;
    return Exit(ConfigErrorStatus(run));
  }
  std::string message = "Error reading routefile: Line " + DecimalText(error.line) + error.kindText;
  run.console.WriteErrorLine("  " + message);
  // The run began, as its end line says: the error stands between the
  // two, once the route file has named the log.
  if (Exit end = BeginLog(run)) return end;
  if (Exit end = LogLine(run, '!', message)) return end;
  // What is wrong in the line, on a line of its own.
  if (!error.detail.empty()) {
    run.console.WriteErrorLineUtf8("   " + error.detail);
    if (Exit end = LogLine(run, '!', LogTextOf(run, error.detail))) return end;
  }
  run.console.SetColor(kLightRed);
  run.console.WriteLine("  Aborting...");
  run.console.NewLine();
  if (Exit end = FinishRun(run)) return end;
  return Exit(ConfigErrorStatus(run));
}

Exit DirectoryError(Run& run, const std::string& shown, const std::string& problem) {
  if (Exit end = ErrorLine(run, "Error: Directory " + shown + " " + problem + "!")) return end;
  run.console.SetColor(kLightGrey);
  return {};
}

Exit ReportSkipped(Run& run, const char* tooWhat) {
  return ErrorLine(
      run, "Error: " + run.current.fileName + " is too " + tooWhat + " to be a message, skipped!");
}

Exit ReportNotAFile(Run& run, std::string_view name) {
  return ErrorLine(run, "Error: " + std::string(name) + " is not a file, skipped!");
}

}  // namespace halvek
