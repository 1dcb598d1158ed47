#include "run/finish.h"

#include <string>

#include "platform/build.h"
#include "run/exit.h"
#include "run/run.h"

namespace halvek {

void FinishRun(Run& run) {
  ReleaseTosserLock(run);
  FreeRouteTables(run.tables);
  LogLine(run, '+', std::string("end, Halvek ") + kVersion);
  // A marker that stays holds this run's process id: the next run takes
  // it over. The run still ends with the error.
  CheckStatus(run, run.busy.Release(run.home.stateDir));
}

void ReleaseTosserLock(Run& run) {
  if (IoError err = run.tosserLock.Release())
    FatalError(run, Status::IoFailure(err, "releasing the tosser's lock", run.config.tosserLockPath));
}

}  // namespace halvek
