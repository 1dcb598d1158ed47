// The driver's report of a failed status: the log line it writes and the
// exit status the program ends with. A short transfer keeps its own kind, so
// the system's error of the same number is never reported as one.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "run/driver.h"
#include "run/exit.h"
#include "support/fakes.h"
#include "support/memory_env.h"

namespace halvek::testing {
namespace {

// The log line FatalError writes for `err` and the exit status it gives.
std::pair<std::string, int> Fatal(IoError err) {
  MemoryEnv env;
  env.PutFile("/log", "");
  RecordingConsole console;
  FixedClock clock;
  Run run(env, console, clock, kProfile32);
  run.log.SetFile("/log", true);
  const int status =
      FatalError(run, Status::IoFailure(err, "reading message", "/net/1.msg")).status();
  std::string line = env.Find("/log")->data;
  // "! dd Mon hh:mm:ss " in front, a line end behind.
  line = line.size() > 19 ? line.substr(18, line.size() - 19) : line;
  return {line, status};
}

TEST(FatalErrorTest, ReportTellsAShortReadFromANetworkError) {
  EXPECT_EQ(Fatal(kShortRead),
            std::make_pair(std::string("Fatal I/O error 100 (short read) while reading message "
                                       "/net/1.msg"),
                           100));
  EXPECT_EQ(Fatal(kShortWrite).first,
            "Fatal I/O error 101 (short write) while reading message /net/1.msg");
  EXPECT_EQ(Fatal(IoError(ENETDOWN)),
            std::make_pair("Fatal I/O error " + std::to_string(ENETDOWN) +
                               " (Network is down) while reading message /net/1.msg",
                           ENETDOWN));
}

// Memory that ran out keeps the words it always had on the screen and in
// the log.
TEST(FatalErrorTest, MemoryThatRanOutIsToldAsBefore) {
  const Status s = Status::NoMemory("allocating", "the message buffers");
  EXPECT_EQ(FatalErrorText(s),
            "fatal I/O error " + std::to_string(ENOMEM) +
                " (Cannot allocate memory) while allocating the message buffers");
  EXPECT_EQ(FatalExitStatus(s), ENOMEM);
}

}  // namespace
}  // namespace halvek::testing
