// The console line of an action, right behind the "   Processing: N.MSG..."
// status text of the message. The line is UTF-8: the names of the rules are.
#include "actions/actions.h"
#include "actions/message_names.h"
#include "actions/run_context.h"

namespace halvek {

void ShowAction(Run& run, std::string_view text) {
  Console& con = run.console;
  con.SetColor(kLightGreen);
  con.GotoColumn(static_cast<int>(run.current.fileName.size()) + 19);
  con.WriteLineUtf8(text);
}

Status ReportAction(Run& run, std::string_view text, bool holdsNames) {
  ShowAction(run, text);
  if (Status s = LogProcessing(run.log, run.current); !s.ok()) return s;
  return WriteLog(run, '+', holdsNames ? TextForLog(run, text) : std::string(text));
}

Status LeaveForNextRun(Run& run, WriteResult result) {
  if (Status s = run.OpenNetmailDir(); !s.ok()) return s;
  if (Status s = run.copies.DropMessageCopies(run.env, run.netmail, run.setup.netmailPath);
      !s.ok())
    return s;
  run.current.stopRules = true;
  run.current.changed = false;
  const std::string text =
      result == WriteResult::kGone
          ? "Note: " + run.current.fileName + " is gone, removed by another program!"
          : "Note: " + run.current.fileName +
                " was changed by another program meanwhile, left for the next run!";
  if (Status s = LogProcessing(run.log, run.current); !s.ok()) return s;
  return ReportError(run, text);
}

}  // namespace halvek
