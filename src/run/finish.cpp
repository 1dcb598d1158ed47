#include "run/finish.h"

#include <string>

#include "platform/build.h"
#include "run/exit.h"
#include "run/run.h"

namespace halvek {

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
