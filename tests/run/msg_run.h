// A Run for tests of reading and writing the current message through the
// driver: the real file system in a temporary netmail directory, a console
// that records what is written and a clock that stands still.
#pragma once

#include <string>
#include <string_view>

#include "msg/msg_fixture.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "run/message_pass.h"
#include "run/run.h"
#include "support/fakes.h"

namespace halvek::testing {

// A run whose netmail directory is a fresh temporary directory, entered
// and held open, with the message buffers allocated and MAINAKA 2:240/5.
struct MsgRun {
  // `env` (the real file system when not given) is borrowed for the run.
  explicit MsgRun(Env& env = *DefaultEnv());

  // ReadCurrentMessage: whether the current file was read as a message. A
  // run that ends on the way fails the test.
  bool Read();
  // WriteCurrentMessage: the exit status it ends the run with, 0 for none.
  int Write();

  // Writes `bytes` as the message file `name` with the modification time
  // `mtime` (seconds) and makes it the current file, as the directory search
  // of the run driver would.
  void PutMessage(const std::string& name, std::string_view bytes, int64_t mtime = 1000000000);
  std::string Path(const std::string& name) const { return dir.path() + name; }

  TempDir dir;
  RecordingConsole console;
  FixedClock clock;
  Run run;
};

}  // namespace halvek::testing
