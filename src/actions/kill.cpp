// The KILL action: deletes the current message file.
#include <string>

#include "actions/actions.h"
#include "actions/run_context.h"

namespace halvek {

Status KillMessage(Run& run, const KillRule&) {
  CurrentMessage& current = run.current;
  // The file the directory search found, with the case of its name.
  // Only the very file that was read is deleted: one that another program
  // changed or removed since is left to it.
  if (Status s = run.OpenNetmailDir(); !s.ok()) return s;
  WriteResult done = WriteResult::kWritten;
  if (Status s = DeleteMessage(run.env, run.netmail, run.setup.netmailPath, current.fileName,
                               run.msg, &done);
      !s.ok())
    return s;
  if (done != WriteResult::kWritten) return LeaveForNextRun(run, done);
  run.copies.Forget(current.fileName);

  static constexpr char kText[] = "Message deleted!";
  // No further letter for this message, and it is not written back.
  current.stopRules = true;
  return ReportAction(run, kText, false);
}

}  // namespace halvek
