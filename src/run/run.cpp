#include "run/run.h"

namespace halvek {

MessageWork WorkOf(Run& run) {
  return MessageWork{run.tables,
                     run.msg,
                     run.current,
                     run.config.own,
                     NodeCharset(run.config),
                     run.copies,
                     run.env,
                     run.openNetmail,
                     run.clock,
                     run.lastMsgIdStamp,
                     Reporter{run.console, run.log},
                     &run.gate};
}

}  // namespace halvek
