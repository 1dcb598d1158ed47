// Micro-benchmarks of the control-line edits on the working copy, on a
// typical netmail text (about 1.6 KB, the median of hvgen's texts) and on a
// 64,000-byte text, the longest that a message is read with.
//
// Every edit benchmark starts from the text as read (SetText); BM_SetText
// shows what that start alone costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "msg/kludge.h"
#include "msg/message.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/status.h"
#include "run/run.h"

namespace halvek {
namespace {

// An edit that failed (memory ran out) ends the benchmark: its figures
// would not be those of the edit.
void Must(const Status& status) {
  if (status.ok()) return;
  std::fprintf(stderr, "kludge_bench: %s\n", status.ToString().c_str());
  std::abort();
}

class NullConsole final : public Console {
 public:
  void SetColor(int) override {}
  void ClearScreen() override {}
  void Write(std::string_view text) override { column_ += static_cast<int>(text.size()); }
  void NewLine() override { column_ = 1; }
  void GotoColumn(int col) override { column_ = col; }
  int Column() const override { return column_; }
  void ClearToEndOfRow() override {}
  void Flush() override {}

 private:
  int column_ = 1;
};

// A netmail text of about `size` bytes: the control lines a tosser writes,
// body lines ending in CR, the Via lines of two systems and the NUL that
// ends a stored text.
std::string NetmailText(size_t size) {
  std::string head =
      "\x01INTL 2:240/5 1:105/42\r\001FMPT 3\r\x01MSGID: 1:105/42.3 5f3a9c21\r"
      "\x01REPLY: 2:240/5 5f3a0011\r\x01PID: GoldED+/LNX 1.1.5\r\x01TID: CrashMail II/Linux 1.7\r"
      "\001CHRS: CP437 2\rHello Sysop,\r\r";
  std::string tail =
      "\r--- GoldED+/LNX 1.1.5\r\x01Via 1:105/1 @20241216.101500.UTC CrashMail II/Linux 1.7\r"
      "\x01Via 2:2/0 @20241216.101800.UTC hpt/lnx 1.9.0\r";
  std::string text = head;
  const std::string line = "the netmail was routed through the hub of our zone gate tonight\r";
  while (text.size() + line.size() + tail.size() + 1 <= size) text += line;
  text += tail;
  text.append(size > text.size() ? size - text.size() : 1, '\0');
  return text;
}

const std::string& Typical() {
  static const std::string t = NetmailText(1600);
  return t;
}

const std::string& Longest() {
  static const std::string t = NetmailText(64000);
  return t;
}

struct Fixture {
  NullConsole console;
  Run run{*DefaultEnv(), console, *SystemClock(), kProfile32};
  explicit Fixture(const std::string& text) {
    run.config.own.mainAka = "2:240/5";
    Must(AllocateText(run.msg.text));
    Load(text);
  }
  // The text as ReadMessage leaves it: `length` counts the stored NUL.
  void Load(const std::string& text) {
    Must(SetText(run.msg.text, text));
    run.msg.text.length = text.size();
  }
};

void Done(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_SetText(benchmark::State& state, const std::string& text) {
  Fixture f(text);
  for (auto _ : state) f.Load(text);
  Done(state, text);
}

// The driver's test for its own Via line, which a new message does not have,
// so the whole text is looked through.
void BM_FindVia(benchmark::State& state, const std::string& text) {
  Fixture f(text);
  for (auto _ : state) benchmark::DoNotOptimize(FindKludge(f.run.msg.text, "Via 2:240/5 Halvek"));
  Done(state, text);
}

void BM_LoadEnvelope(benchmark::State& state, const std::string& text) {
  Fixture f(text);
  for (auto _ : state) {
    LoadEnvelope(f.run.msg);
    benchmark::DoNotOptimize(f.run.msg.envelope);
  }
  Done(state, text);
}

// What an IN rule does to the text, and the driver's Via line behind it.
void BM_Readdress(benchmark::State& state, const std::string& text) {
  Fixture f(text);
  MsgText& t = f.run.msg.text;
  for (auto _ : state) {
    f.Load(text);
    RemoveKludges(t, "INTL");
    RemoveKludges(t, "TOPT");
    Must(InsertKludgeFirst(t, "TOPT 7"));
    Must(InsertKludgeFirst(t, "INTL 2:240/5 1:105/42"));
    Must(AppendText(t, "\r\x01Via 2:240/5 Halvek V0.93\xE1\r"));
  }
  Done(state, text);
}

// A FLAGS rule that adds IMM: the FLAGS line replaced.
void BM_FlagsLine(benchmark::State& state, const std::string& text) {
  Fixture f(text);
  MsgText& t = f.run.msg.text;
  for (auto _ : state) {
    f.Load(text);
    RemoveKludges(t, "FLAGS");
    Must(InsertKludgeFirst(t, "FLAGS IMM"));
  }
  Done(state, text);
}

// Every edit a CC rule makes to turn the message into its copy, and the
// message put back.
void BM_CarbonCopyEdits(benchmark::State& state, const std::string& text) {
  Fixture f(text);
  MsgText& t = f.run.msg.text;
  const std::string dashes = std::string(65, '-') + "\r";
  for (auto _ : state) {
    f.Load(text);
    RemoveKludges(t, "MSGID");
    Must(InsertKludgeFirst(t, "MSGID: 2:240/5.1 675f3a9c"));
    RemoveKludges(t, "INTL");
    RemoveKludges(t, "TOPT");
    Must(InsertKludgeFirst(t, "TOPT 1"));
    Must(InsertKludgeFirst(t, "INTL 2:240/5 1:105/42"));
    Must(PutPid(t));
    Must(InsertAfterKludges(t, "\r"));
    Must(InsertAfterKludges(t, dashes));
    Must(InsertAfterKludges(t, "* Original receiver: Sysop@2:240/5.0\r"));
    Must(InsertAfterKludges(t, "* Carbon copy created by Halvek V0.93\xE1\r"));
    Must(InsertAfterKludges(t, dashes));
    Must(InsertAfterKludges(t, "\r"));
    Must(AppendText(t, "\r\x01Via 2:240/5 Halvek V0.93\xE1\r"));
    Must(SetText(t, text));
  }
  Done(state, text);
}

BENCHMARK_CAPTURE(BM_SetText, typical, Typical());
BENCHMARK_CAPTURE(BM_SetText, text64000, Longest());
BENCHMARK_CAPTURE(BM_FindVia, typical, Typical());
BENCHMARK_CAPTURE(BM_FindVia, text64000, Longest());
BENCHMARK_CAPTURE(BM_LoadEnvelope, typical, Typical());
BENCHMARK_CAPTURE(BM_LoadEnvelope, text64000, Longest());
BENCHMARK_CAPTURE(BM_Readdress, typical, Typical());
BENCHMARK_CAPTURE(BM_Readdress, text64000, Longest());
BENCHMARK_CAPTURE(BM_FlagsLine, typical, Typical());
BENCHMARK_CAPTURE(BM_FlagsLine, text64000, Longest());
BENCHMARK_CAPTURE(BM_CarbonCopyEdits, typical, Typical());
BENCHMARK_CAPTURE(BM_CarbonCopyEdits, text64000, Longest());

}  // namespace
}  // namespace halvek
