#include "platform/tosser_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/file_helpers.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace halvek {

// One attempt: 0 when taken, EWOULDBLOCK when another program holds it.
//
// CrashMail II takes its .busy file in two steps: it looks whether the file
// is there and, when it is not, opens it with O_CREAT|O_TRUNC, which does
// not fail on a file made in between. So the file Halvek makes holds a line
// of its own, and after a moment (kTosserLockSettleMs) Halvek looks whether
// the file is still the one it made: a CrashMail that looked just before
// has emptied it by then, holds the lock as well, and Halvek leaves the
// file to it and waits.
IoError TosserLock::TryOnce() {
  if (form_ == TosserLockForm::kFcntl) return env_.TakeLock(path_, LockKind::kFcntl, &handle_);
  {
    // Made, looked at and registered under one hold: a signal never finds
    // the file made but not yet registered for removal.
    SignalHold hold;
    IoError err = CreateNewFile(env_, path_, "Halvek " + std::to_string(CurrentProcess()) + "\n");
    if (err == EEXIST) return EWOULDBLOCK;
    if (err != 0) return err;
    err = env_.Stat(path_, &made_);
    if (err != 0) {
      env_.DeleteFile(path_);
      return err;
    }
    RemoveOnSignal(kTosserLockSlot, path_);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kTosserLockSettleMs));
  if (StillMine()) return 0;
  SignalHold hold;
  KeepOnSignal(kTosserLockSlot);
  return EWOULDBLOCK;
}

bool TosserLock::StillMine() {
  FileInfo now;
  return env_.Stat(path_, &now) == 0 && SameFile(made_, now);
}

IoError TosserLock::Take(TosserLockForm form, const std::string& path, int waitSeconds,
                         const std::function<void()>& waiting) {
  Release();
  if (form == TosserLockForm::kNone) return 0;
  form_ = form;
  path_ = path;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  bool told = false;
  for (;;) {
    IoError err = TryOnce();
    if (err == 0) {
      held_ = true;
      return 0;
    }
    if (err != EWOULDBLOCK || Clock::now() >= deadline) return err;
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(kTosserLockPollMs), deadline - Clock::now()));
  }
}

void TosserLock::Release() {
  if (!held_) return;
  held_ = false;
  if (form_ == TosserLockForm::kFcntl) {
    handle_.Release();
    return;
  }
  SignalHold hold;
  if (StillMine()) env_.DeleteFile(path_);
  KeepOnSignal(kTosserLockSlot);
}

}  // namespace halvek
