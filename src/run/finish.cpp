#include "run/finish.h"

#include <string>

#include "platform/build.h"
#include "run/exit.h"
#include "run/run.h"

namespace halvek {

Exit BeginLog(Run& run) {
  if (Exit end = EndStepIfFailed(run, run.log.Begin())) return end;
  // The marker's takeover line, shown when the marker was taken, is logged
  // once the log is known.
  if (run.busy.takenOverFrom() != 0) return LogLine(run, '!', run.busy.takeover());
  return {};
}

Exit FinishRun(Run& run) {
  if (Exit end = ReleaseTosserLock(run)) return end;
  FreeRouteTables(run.tables);
  if (Exit end = LogLine(run, '+', std::string("end, Halvek ") + kVersion)) return end;
  // A marker that stays holds this run's process id: the next run takes
  // it over. The run still ends with the error.
  return EndStepIfFailed(run, run.busy.Release(run.home.stateDir));
}

Exit ReleaseTosserLock(Run& run) {
  if (IoError err = run.tosserLock.Release())
    return FatalError(
        run, Status::IoFailure(err, "releasing the tosser's lock", run.config.tosserLockPath));
  return {};
}

}  // namespace halvek
