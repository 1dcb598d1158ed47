// The KILL action: deletes the current message file.
#include <string>

#include "actions/actions.h"
#include "platform/fatal.h"
#include "actions/run_context.h"

namespace halvek {

void KillMessage(Run& run, const KillRule&) {
  CurrentMessage& current = run.current;
  // The file the directory search found, with the case of its name.
  const std::string path = run.MessagePath(current.fileName);
  if (IoError err = run.env.DeleteIn(run.NetmailDir(), current.fileName))
    FatalIoError(err, "deleting message", path);
  run.copies.Forget(current.fileName);

  static constexpr char kText[] = "Message deleted!";
  ReportAction(run, kText, false);
  // No further letter for this message, and it is not written back.
  current.stopRules = true;
}

}  // namespace halvek
