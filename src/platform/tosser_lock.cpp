#include "platform/tosser_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/signals.h"

namespace halvek {

// One attempt: 0 when taken, EWOULDBLOCK when another program holds it.
IoError TosserLock::TryOnce() {
  if (form_ == TosserLockForm::kFcntl) return env_.TakeLock(path_, LockKind::kFcntl, &handle_);
  // Made, looked at and registered under one hold: a signal never finds
  // the file made but not yet registered for removal.
  SignalHold hold;
  IoError err = env_.CreateEmptyExclusive(path_);
  if (err == EEXIST) return EWOULDBLOCK;
  if (err != 0) return err;
  err = env_.Stat(path_, &made_);
  if (err != 0) {
    env_.DeleteFile(path_);
    return err;
  }
  RemoveOnSignal(kTosserLockSlot, path_);
  return 0;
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
    env_.ReleaseLock(&handle_);
    return;
  }
  SignalHold hold;
  FileInfo now;
  if (env_.Stat(path_, &now) == 0 && now.device == made_.device && now.inode == made_.inode)
    env_.DeleteFile(path_);
  KeepOnSignal(kTosserLockSlot);
}

}  // namespace halvek
