#include "run/enter_netmail.h"

#include <string>

#include "run/finish.h"
#include "run/netmail_dir.h"
#include "run/reports.h"
#include "run/run.h"
#include "run/screens.h"
#include "text/text.h"

namespace halvek {

Exit EnterNetmailDirectory(Run& run) {
  const std::string& netDir = run.config.netDir;
  NetmailDirectory& netmailDir = run.netmailDir;
  netmailDir = ResolveNetmailDirectory(run.env, netDir);
  if (netmailDir.error)
    return FatalError(run, Status::IoFailure(netmailDir.error, "entering directory", netDir));
  if (netmailDir.jam()) return {};
  const std::string problem = DirectoryProblem(run.env, netmailDir.path);
  if (!problem.empty()) {
    if (!run.headerShown) ShowHeader(run);
    // As written, and as found on disk where a component was found in other
    // capitals.
    std::string shown = netmailDir.shown;
    if (!shown.empty() && netmailDir.path != shown) shown += " (" + netmailDir.path + ")";
    if (Exit end = DirectoryError(run, shown, problem)) return end;
    if (run.busy.taken()) {
      if (Exit end = FinishRun(run)) return end;
    }
    return Exit(run.choices.checkOnly ? 1 : kExitNoInput);
  }
  AddSeparator(netmailDir.shown);
  AddSeparator(netmailDir.path);
  // Held open for the run; asks how its file system orders a rename.
  if (IoError err = run.env.OpenDir(netmailDir.path, &run.openNetmail))
    return FatalError(run, Status::IoFailure(err, "entering directory", netmailDir.path));
  return {};
}

std::string JamNotRenumberedText(const Run& run) {
  return "Renumbering does not apply to the JAM message base " + run.config.netDir +
         ", nothing renumbered";
}

}  // namespace halvek
