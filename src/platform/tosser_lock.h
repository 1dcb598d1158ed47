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
  // of making, looking at or locking the file (ENOENT, EACCES, EIO, ...),
  // with nothing held and no file of this program left behind.
  //
  // A .busy file that a Halvek made ("Halvek <pid>") whose process no
  // longer runs, or runs another program, was left by a run that was
  // killed: it is taken over (takenOverFrom() names that process), so one
  // kill never stops the node. So is one this very process made and could
  // not remove. Temporary files that a killed Halvek left in the lock's
  // directory are removed. A .busy file this program makes is removed by a
  // signal that ends the program (signals.h, kTosserLockSlot).
  IoError Take(TosserLockForm form, const std::string& path, int waitSeconds,
               const std::function<void()>& waiting);

  // Removes the .busy file `path` of form kBusyFile when a Halvek that no
  // longer runs left it (see Take), without taking the lock: a run with
  // nothing to change takes no lock, and must not leave the tosser waiting
  // for a dead run. takenOverFrom() and takeover() then name that run. Does
  // nothing for another form, or while the lock is held. May fail with the
  // errors of reading or removing the file (EACCES, EIO).
  IoError ClearLeftBehind(TosserLockForm form, const std::string& path);

  // The lock is held (Take succeeded; neither Release nor a Check that
  // found it lost came since).
  bool held() const { return held_; }

  // Whether the lock is still held by this program: the .busy file is still
  // the one it made, unchanged. CrashMail II takes its file in two steps (a
  // look, then an open with O_TRUNC), so a CrashMail that looked just
  // before Halvek made the file empties it later and works as well; Halvek
  // looks before every change it makes. *held is false when the file was
  // emptied, replaced or removed meanwhile: the lock is then the other
  // program's, and held() false from then on. An fcntl lock stays held.
  // May fail with the errors of stat (EACCES, EIO), the lock then counted
  // as held.
  IoError Check(bool* held);

  // The process id of the killed run whose .busy file the last Take took
  // over, or 0; and the line that tells it, empty when none.
  long takenOverFrom() const { return takenOverFrom_; }
  const std::string& takeover() const { return takeover_; }

  // Lets the lock go: removes the .busy file, when the name still holds the
  // file this program made, unchanged (never one another program made or
  // took over since), or drops the fcntl lock. Does nothing when nothing is
  // held. Returns the error of looking at or removing the file (EACCES,
  // EIO, EROFS): the file then stays behind, and the next run takes it over.
  IoError Release();

 private:
  IoError TryOnce();
  // Makes the .busy file and registers it for removal by a signal;
  // EEXIST when it is there.
  IoError Make();
  // The .busy file is still the one this program made, unchanged.
  IoError StillMine(bool* mine);
  // Removes the .busy file while it is still the file `read` describes:
  // ESTALE when it is another one, ENOENT when it is gone.
  IoError DeleteIfSame(const FileInfo& read);
  // The .busy file that is there was left by a killed Halvek or by this
  // process: removed (*removed), the takeover noted.
  IoError RemoveLeftBehind(bool* removed);
  // Reads the .busy file (at most a line): its text, whether that is the
  // whole file, and the file's status at the open. May fail with the
  // errors of reading it (ENOENT, EACCES, EIO).
  IoError ReadBusyFile(std::string* text, bool* whole, FileInfo* read);
  // Removes the .busy file when it holds this process's line: the clean-up
  // of a Take that failed after making it, and of a Release that could not
  // look at it. Returns the error of reading or removing it.
  IoError RemoveIfMine();
  // Removes the temporary files of killed Halvek runs from the lock's
  // directory.
  void RemoveDeadTemporaries();

  Env& env_;
  TosserLockForm form_ = TosserLockForm::kNone;
  std::string path_;
  bool held_ = false;
  FileInfo made_;           // the .busy file this program made
  Env::LockHandle handle_;  // the fcntl lock
  long takenOverFrom_ = 0;
  std::string takeover_;
};

}  // namespace halvek
