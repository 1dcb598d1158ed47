// The KILL action: deletes the current message (its file, or through the
// message store).
#include <string>

#include "actions/actions.h"
#include "actions/message_work.h"

namespace halvek {

Status RuleAction(MessageWork& work, const KillRule&) {
  CurrentMessage& current = work.current;
  // The file the directory search found, with the case of its name.
  // Only the very file that was read is deleted: one that another program
  // changed or removed since is left to it.
  bool go = true;
  if (Status s = PassChange(work, &go); !s.ok() || !go) return s;
  WriteResult done = WriteResult::kWritten;
  if (Status s = work.store != nullptr
                     ? work.store->DeleteCurrent(work, &done)
                     : DeleteMessage(work.env, work.openNetmail, work.openNetmail.path(),
                                     current.fileName, work.msg, &done);
      !s.ok())
    return s;
  if (done != WriteResult::kWritten) return LeaveForNextRun(work, done);
  work.copies.Forget(current.fileName);

  static constexpr char kText[] = "Message deleted!";
  // No further letter for this message, and it is not written back.
  current.stopRules = true;
  return ReportAction(work, kText, false);
}

}  // namespace halvek
