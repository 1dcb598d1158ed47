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
#include "run/run_state.h"

namespace halvek::testing {

// Records every write with its colour; NewLine is kept as '\n' in `screen`.
class CaptureConsole final : public Console {
 public:
  struct Piece {
    int color;
    std::string text;
  };
  std::vector<Piece> pieces;
  std::string screen;

  void SetColor(int color) override { color_ = color; }
  void ClearScreen() override {}
  void Write(std::string_view text) override {
    pieces.push_back({color_, std::string(text)});
    screen += text;
    column_ += static_cast<int>(text.size());
  }
  void NewLine() override {
    screen += '\n';
    column_ = 1;
  }
  void GotoColumn(int col) override { column_ = col; }
  int Column() const override { return column_; }
  void ClearToEndOfRow() override {}
  void Flush() override {}

 private:
  int color_ = 7;
  int column_ = 1;
};

class FixedClock final : public Clock {
 public:
  DateTime now;
  DateTime Now() override { return now; }
};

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
  CaptureConsole console;
  FixedClock clock;
  Run run;
};

// Puts `raw` into the text as ReadMessage leaves it: `length` counts every
// byte, NULs included.
void LoadRaw(MsgText& text, std::string_view raw);

// `length` stands on the first NUL byte and every byte of the buffer behind
// it is 0.
::testing::AssertionResult KeepsInvariant(const MsgText& text);

}  // namespace halvek::testing
