// A Run for tests of the message working copy: the real file system in a
// temporary netmail directory, a console that records what is written and a
// clock that stands still.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "msg/message.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "run/driver.h"
#include "support/fakes.h"

namespace halvek::testing {

// A directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends in '/'
  std::vector<std::string> Names() const;            // sorted

 private:
  std::string path_;
};

// A run whose netmail directory is a fresh temporary directory, with the
// message buffers allocated and MAINAKA 2:240/5.
struct MsgRun {
  MsgRun();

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

// Puts `raw` into the text as ReadMessage leaves the text of a file that
// holds `raw`: up to its first NUL, zeros behind.
void LoadRaw(MsgText& text, std::string_view raw);

// `length` stands on the first NUL byte and every byte of the buffer behind
// it is 0.
::testing::AssertionResult KeepsInvariant(const MsgText& text);

}  // namespace halvek::testing
