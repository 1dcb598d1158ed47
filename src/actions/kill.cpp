// The KILL action: deletes the current message file.
#include <string>

#include "actions/actions.h"
#include "platform/fatal.h"
#include "actions/run_context.h"

namespace halvek {

void KillMessage(Run& run, const KillRule&) {
  CurrentMessage& current = run.current;
  // The file the directory search found, with the case of its name.
  // Only the very file that was read is deleted: one that another program
  // changed or removed since is left to it.
  const WriteResult done = DeleteMessage(run.env, run.NetmailDir(), run.setup.netmailPath,
                                         current.fileName, run.msg);
  if (done != WriteResult::kWritten) {
    LeaveForNextRun(run, done);
    return;
  }
  run.copies.Forget(current.fileName);

  static constexpr char kText[] = "Message deleted!";
  ReportAction(run, kText, false);
  // No further letter for this message, and it is not written back.
  current.stopRules = true;
}

}  // namespace halvek
