#include "run/change_gate.h"

#include <string>

#include "msg/high_water.h"
#include "msg/message.h"
#include "platform/names.h"
#include "run/exit.h"
#include "run/run.h"
#include "run/start_finish.h"

namespace halvek {
namespace {

// How often a mark that another program changed meanwhile is read and
// written again before the change waits for the next run.
constexpr int kMarkAttempts = 3;

bool MayLowerMark(const Run& run) {
  return run.markFound && run.tosserLock.held() && !run.choices.dryRun;
}

// The line that tells a lowered mark, on the screen (on a row of its own)
// and in the log.
Status TellLowered(Run& run, uint16_t from, uint16_t to) {
  const std::string text = "High-water mark in " + run.mark.name + " lowered from " +
                           std::to_string(from) + " to " + std::to_string(to);
  Console& con = run.console;
  if (con.Column() != 1) con.NewLine();
  con.SetColor(kYellow);
  con.WriteLine("   " + text);
  return run.log.Write('+', text);
}

}  // namespace

Status ReadMark(Run& run) {
  run.markFound = false;
  if (run.highWaterName.empty()) return {};
  const Env::Dir& dir = run.openNetmail;
  return ReadHighWater(run.env, dir, dir.path(), run.highWaterName, &run.mark, &run.markFound);
}

Status KeepMarkBelow(Run& run, uint32_t number, bool* kept) {
  *kept = true;
  for (int attempt = 0; attempt < kMarkAttempts; ++attempt) {
    if (number == 0 || !MayLowerMark(run) || number > run.mark.mark) return {};
    const uint16_t from = run.mark.mark;
    const auto lowered = static_cast<uint16_t>(number - 1);
    const Env::Dir& dir = run.openNetmail;
    WriteResult done = WriteResult::kWritten;
    if (Status s = WriteHighWater(run.env, dir, dir.path(), run.mark, lowered, &done); !s.ok())
      return s;
    if (done == WriteResult::kWritten) {
      if (Status s = TellLowered(run, from, lowered); !s.ok()) return s;
    }
    // Read anew: the status of the mark as written (the next write checks
    // the name still holds it), or what another program made of it.
    if (Status s = ReadMark(run); !s.ok()) return s;
  }
  *kept = !MayLowerMark(run) || number > run.mark.mark;
  return {};
}

Status RunGate::BeforeChange(std::string_view fileName, bool* go) {
  Run& run = run_;
  *go = true;
  if (run.lockLost) {
    *go = false;
    return {};
  }
  if (run.tosserLock.held()) {
    bool held = true;
    if (IoError err = run.tosserLock.Check(&held))
      return Status::IoFailure(err, "looking at the tosser's lock", run.config.tosserLockPath);
    if (!held) {
      run.lockLost = true;
      *go = false;
      return {};
    }
  }
  return KeepMarkBelow(run, NumberOfName(fileName, "msg"), go);
}

Exit HoldTosserLock(Run& run) {
  if (run.config.tosserLockForm == TosserLockForm::kNone) return {};
  bool held = run.tosserLock.held();
  if (held) {
    if (IoError err = run.tosserLock.Check(&held))
      return FatalError(
          run, Status::IoFailure(err, "looking at the tosser's lock", run.config.tosserLockPath));
  }
  run.lockLost = false;
  if (held) return {};
  if (Exit end = TakeTosserLock(run)) return end;
  return EndStepIfFailed(run, ReadMark(run));
}

}  // namespace halvek
