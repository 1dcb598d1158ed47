// Stand-ins for the console and the clock in tests that make a run inside
// the test process, and its standard error caught.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"

namespace halvek::testing {

// A clock that always tells `now`.
class FixedClock final : public Clock {
 public:
  FixedClock() = default;
  explicit FixedClock(DateTime at) : now(at) {}
  DateTime now{2026, 12, 16, 10, 0, 0};
  DateTime Now() override { return now; }
};

// Records every write with its colour and the column it started in; `screen`
// holds the text with '\n' for every line end.
class RecordingConsole final : public Console {
 public:
  struct Piece {
    int color;
    int column;
    std::string text;
  };
  std::vector<Piece> pieces;
  std::string screen;

  void SetColor(int color) override { color_ = color; }
  void ClearScreen() override {}
  void Write(std::string_view text) override {
    pieces.push_back({color_, column_, std::string(text)});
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
  int color_ = kLightGrey;
  int column_ = 1;
};

// Standard error of the runs in this process, caught in a file.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  std::string Finish() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::string text;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    std::fclose(file_);
    return text;
  }

 private:
  std::FILE* file_;
  int saved_;
};

}  // namespace halvek::testing
