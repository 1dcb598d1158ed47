#include "platform/tosser_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_helpers.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/status.h"
#include "text/text.h"

namespace halvek {
namespace {

// What a .busy file made by Halvek holds.
constexpr std::string_view kLinePrefix = "Halvek ";
// The longest such file: the prefix, nine digits and the line end.
constexpr size_t kLineMax = 32;

std::string OwnLine() { return std::string(kLinePrefix) + std::to_string(CurrentProcess()) + "\n"; }

// The process id in the text of a .busy file made by Halvek, or 0 when the
// text is not that line (the file of a tosser, one it emptied).
long MakerOf(std::string_view text) {
  if (!text.starts_with(kLinePrefix) || !text.ends_with('\n')) return 0;
  text.remove_prefix(kLinePrefix.size());
  text.remove_suffix(1);
  constexpr uint32_t kLargestPid = 999999999;
  uint32_t pid = 0;
  return DigitsValue(text, kLargestPid, &pid) ? long{pid} : 0;
}

}  // namespace

IoError TosserLock::Make() {
  // Made, looked at and registered under one hold: a signal never finds
  // the file made but not yet registered for removal.
  SignalHold hold;
  IoError err = CreateNewFile(env_, path_, OwnLine());
  if (err == EEXIST) return err;
  // A failure after the file was made (its temporary name not removed)
  // leaves it holding this process's line: it goes below.
  if (!err) err = Stat(env_, path_, &made_);
  if (!err && !RemoveOnSignal(kTosserLockSlot, path_, made_)) err = ENAMETOOLONG;
  // Best effort: a file that stays holds this process's id, and the next
  // run takes it over.
  if (err) IgnoreError(RemoveIfMine(), "the next run takes over a file left holding this id");
  return err;
}

// One attempt: 0 when taken, EWOULDBLOCK when another program holds it.
//
// CrashMail II takes its .busy file in two steps: it looks whether the file
// is there and, when it is not, opens it with O_CREAT|O_TRUNC, which does
// not fail on a file made in between. So the file Halvek makes holds a line
// of its own, and Halvek looks whether the file is still the one it made:
// a CrashMail that looked just before and has emptied it already holds the
// lock as well, and Halvek leaves the file to it and waits. No time is
// spent asleep holding the file: Check looks again before every change, so
// a CrashMail that empties the file later gets the directory from then on.
IoError TosserLock::TryOnce() {
  if (form_ == TosserLockForm::kFcntl) return TakeLock(env_, path_, LockKind::kFcntl, &handle_);
  IoError err = Make();
  if (err == EEXIST) {
    bool removed = false;
    if (IoError e = RemoveLeftBehind(&removed)) return e;
    if (!removed) return EWOULDBLOCK;
    err = Make();
    if (err == EEXIST) return EWOULDBLOCK;
  }
  if (err) return err;
  bool mine = false;
  err = StillMine(&mine);
  SignalHold hold;
  if (err) IgnoreError(RemoveIfMine(), "as in Make: the next run takes it over");
  if (err || !mine) KeepOnSignal(kTosserLockSlot);
  if (err) return err;
  return mine ? IoError() : IoError(EWOULDBLOCK);
}

IoError TosserLock::DeleteIfSame(const FileInfo& read) {
  FileInfo now;
  if (IoError err = Stat(env_, path_, &now)) return err;
  if (!SameFile(read, now)) return ESTALE;
  return DeleteFile(env_, path_);
}

IoError TosserLock::StillMine(bool* mine) {
  FileInfo now;
  IoError err = Stat(env_, path_, &now);
  *mine = err == 0 && SameFile(made_, now);
  return err == ENOENT ? IoError() : err;
}

IoError TosserLock::ReadBusyFile(std::string* text, bool* whole, FileInfo* read) {
  std::string name;
  const Env::Dir dir = DirOfPath(path_, &name);
  char buf[kLineMax];
  size_t got = 0;
  Env::ReadHandle file;
  IoError err = env_.ReadFileIn(dir, name, buf, 0, buf, sizeof buf, &got, &file);
  file.Close();
  if (err) return err;
  text->assign(buf, got);
  *whole = got == file.opened().size;
  *read = file.opened();
  return {};
}

IoError TosserLock::RemoveLeftBehind(bool* removed) {
  *removed = false;
  std::string text;
  bool whole = false;
  FileInfo read;
  IoError err = ReadBusyFile(&text, &whole, &read);
  if (err == ENOENT) {
    *removed = true;  // gone meanwhile: try again at once
    return {};
  }
  if (err) return err;
  if (!whole) return {};
  const long maker = MakerOf(text);
  if (maker == 0) return {};  // the tosser's
  const bool own = maker == CurrentProcess();
  if (!own && !StoppedRun(maker)) return {};  // a Halvek at work holds it
  err = DeleteIfSame(read);
  if (err == ESTALE) return {};  // taken by another program meanwhile
  if (err && err != ENOENT) return err;
  *removed = true;
  if (!own) takenOverFrom_ = maker;
  return {};
}

IoError TosserLock::ClearLeftBehind(TosserLockForm form, const std::string& path) {
  takenOverFrom_ = 0;
  takeover_.clear();
  if (held_ || form != TosserLockForm::kBusyFile) return {};
  form_ = form;
  path_ = path;
  bool removed = false;
  if (IoError err = RemoveLeftBehind(&removed)) return err;
  if (takenOverFrom_ != 0)
    takeover_ = "Process " + std::to_string(takenOverFrom_) + " that made " + path_ +
                " no longer runs: its lock is removed.";
  return {};
}

IoError TosserLock::RemoveIfMine() {
  std::string text;
  bool whole = false;
  FileInfo read;
  IoError err = ReadBusyFile(&text, &whole, &read);
  if (err == ENOENT) return {};
  if (err) return err;
  if (!whole || text != OwnLine()) return {};
  err = DeleteIfSame(read);
  return err == ENOENT || err == ESTALE ? IoError() : err;
}

void TosserLock::RemoveDeadTemporaries() {
  std::string name;
  const Env::Dir dir = DirOfPath(path_, &name);
  RemoveTemporariesOfStoppedRuns(env_, dir.path());
}

IoError TosserLock::Take(TosserLockForm form, const std::string& path, int waitSeconds,
                         const std::function<void()>& waiting) {
  if (IoError err = Release()) return err;
  takenOverFrom_ = 0;
  takeover_.clear();
  if (form == TosserLockForm::kNone) return 0;
  form_ = form;
  path_ = path;
  if (form_ == TosserLockForm::kBusyFile) RemoveDeadTemporaries();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  bool told = false;
  for (;;) {
    IoError err = TryOnce();
    if (err == 0) {
      held_ = true;
      if (takenOverFrom_ != 0)
        takeover_ = "Process " + std::to_string(takenOverFrom_) + " that made " + path_ +
                    " no longer runs: its lock is taken over.";
      return 0;
    }
    if (err != EWOULDBLOCK || Clock::now() >= deadline) return err;
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(std::min<Clock::duration>(
        std::chrono::milliseconds(kTosserLockPollMs), deadline - Clock::now()));
  }
}

IoError TosserLock::Check(bool* held) {
  *held = held_;
  if (!held_ || form_ != TosserLockForm::kBusyFile) return {};
  bool mine = false;
  if (IoError err = StillMine(&mine)) return err;
  if (mine) return {};
  // The other program's now: a signal must not remove it, nor Release.
  SignalHold hold;
  KeepOnSignal(kTosserLockSlot);
  held_ = false;
  *held = false;
  return {};
}

IoError TosserLock::Release() {
  if (!held_) return {};
  held_ = false;
  if (form_ == TosserLockForm::kFcntl) {
    handle_.Release();
    return {};
  }
  SignalHold hold;
  bool mine = false;
  IoError err = StillMine(&mine);
  if (err) {
    // A file that could not be looked at is known by what it holds: this
    // process's line is this run's lock.
    err = RemoveIfMine();
  } else if (mine) {
    err = DeleteFile(env_, path_);
  }
  KeepOnSignal(kTosserLockSlot);
  return err == ENOENT ? IoError() : err;
}

}  // namespace halvek
