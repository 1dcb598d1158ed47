// The lock of the tosser that shares the netmail directory (TOSSERLOCK in
// HALVEK.CFG), held while Halvek works on the directory so the two never
// change it at the same moment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/env.h"

namespace halvek {

enum class TosserLockForm : uint8_t {
  kNone,
  // A file whose existence is the lock (CrashMail II's <configuration>.busy):
  // made with O_CREAT|O_EXCL, waited for while it exists, removed at the end.
  kBusyFile,
  // An fcntl(2) write lock on the whole file (the Husky tools' LockFile);
  // the file stays at the end.
  kFcntl,
};

// How often a lock held by another program is tried again.
inline constexpr int kTosserLockPollMs = 100;
// How long after making a .busy file Halvek looks whether a tosser took it
// at the same moment (see TosserLock::TryOnce).
inline constexpr int kTosserLockSettleMs = 20;

class TosserLock {
 public:
  // The lock is taken through `env`: the Env as handed to the run, which a
  // dry run does not make read-only, so that a dry run holds the lock too.
  explicit TosserLock(Env& env) : env_(env) {}
  TosserLock(const TosserLock&) = delete;
  TosserLock& operator=(const TosserLock&) = delete;

  // Takes the lock `path` of `form`. While another program holds it, tries
  // again every kTosserLockPollMs for up to `waitSeconds` (0: tries once),
  // calling `waiting` once before the first wait. Returns 0 once it is
  // held; EWOULDBLOCK when it is still held after the wait; else the error
  // of making or locking the file (ENOENT, EACCES, ...), with nothing held.
  // A .busy file it makes is removed by a signal that ends the program
  // (signals.h, kTosserLockSlot).
  IoError Take(TosserLockForm form, const std::string& path, int waitSeconds,
               const std::function<void()>& waiting);

  // The lock is held (Take succeeded, Release not called yet).
  bool held() const { return held_; }

  // Lets the lock go: removes the .busy file, when the name still holds the
  // file this program made, unchanged (never one another program made or
  // took over since), or drops the fcntl lock. Does nothing when nothing is
  // held; failures pass silently.
  void Release();

 private:
  IoError TryOnce();
  // The .busy file is still the one this program made, unchanged.
  bool StillMine();

  Env& env_;
  TosserLockForm form_ = TosserLockForm::kNone;
  std::string path_;
  bool held_ = false;
  FileInfo made_;              // the .busy file this program made
  Env::LockHandle handle_;     // the fcntl lock
};

}  // namespace halvek
