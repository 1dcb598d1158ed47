// HVBUSY.1: taking, reporting, taking over and releasing the busy marker.
#include "platform/busy_marker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/file_helpers.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/status.h"
#include "text/text.h"

namespace halvek {

namespace {

// How often, and how far apart, a copy that has just made the marker tries
// again for its lock when another copy holds it (see Take).
constexpr int kLockAttempts = 10;
constexpr auto kLockPause = std::chrono::milliseconds(5);

// The longest text a marker holding a process id can have.
constexpr size_t kMarkerMax = 32;

bool SameIdentity(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

// The process id the text of a busy marker holds (decimal digits, then a
// line end), or 0 when it holds none: an empty marker, or one of another
// program.
long BusyMarker::ProcessIdIn(std::string_view text) {
  const size_t end = std::min(text.find_first_not_of("0123456789"), text.size());
  if (end < text.size() && text[end] != '\n' && text[end] != '\r') return 0;
  // At most nine digits.
  constexpr uint32_t kLargestPid = 999999999;
  uint32_t pid = 0;
  return DigitsValue(text.substr(0, end), kLargestPid, &pid) ? long{pid} : 0;
}

void BusyMarker::AnotherCopy(Outcome* outcome) {
  // Dropped at once: a copy that made the marker a moment ago may be
  // waiting for it (see Take).
  lock_.Release();
  *outcome = Outcome::kAnotherCopy;
}

Status BusyMarker::Take(const std::string& stateDir, Outcome* outcome) {
  *outcome = Outcome::kTaken;
  const std::string path = ResolveFileName(env_, stateDir + kBusyMarkerName);
  FileInfo before;
  IoError err = Stat(env_, path, &before);
  if (err && err != ENOENT) return Status::IoFailure(err, "looking for the busy marker", path);
  const bool missing = err == ENOENT;
  if (!missing && !before.regular) {
    AnotherCopy(outcome);  // nothing a copy of Halvek makes
    return {};
  }

  // A missing marker is made with this copy's process id already in it
  // (written whole and linked into place): a copy killed before its lock
  // leaves a marker the next run takes over, never an empty one, which
  // would keep out every later run as an older version's.
  bool ours = false;
  if (missing) ours = CreateNewFile(env_, path, std::to_string(CurrentProcess()) + "\n") == 0;
  if (Status s = Lock(path, missing, ours, outcome); !s.ok() || *outcome == Outcome::kAnotherCopy)
    return s;
  Held held;
  if (Status s = ReadLocked(stateDir, path, missing, before, &held); !s.ok()) return s;
  held.ours = ours && held.pid == CurrentProcess();
  if (Judge(path, held, outcome); *outcome == Outcome::kAnotherCopy) return {};
  taken_ = true;
  if (held.ours) return {};  // made with the process id in it
  err = env_.WriteLocked(lock_, std::to_string(CurrentProcess()) + "\n");
  if (err) {
    // A marker without the process id would keep out every later run.
    IgnoreError(Release(stateDir), "the write's failure is the one reported");
    return Status::IoFailure(err, "writing the busy marker", path);
  }
  return {};
}

Status BusyMarker::Lock(const std::string& path, bool missing, bool ours, Outcome* outcome) {
  // Two copies that start at the same moment may both find the marker
  // missing; one makes it with its process id. The other, which finds it
  // there, may lock it first: it sees a copy at work and drops the lock at
  // once. So the copy that made the marker tries again. (A marker made
  // empty, by TakeLock where it could not be made whole, is tried again
  // for while it stays empty.)
  IoError err = 0;
  for (int attempt = 1;; ++attempt) {
    err = TakeLock(env_, path, LockKind::kFlock, &lock_);
    if (err != EWOULDBLOCK) break;
    FileInfo held;
    if (!missing || attempt == kLockAttempts || Stat(env_, path, &held) != 0 ||
        (!ours && held.size != 0)) {
      AnotherCopy(outcome);  // held by a copy at work
      return {};
    }
    std::this_thread::sleep_for(kLockPause);
  }
  if (err) {
    // The marker made before the lock failed (this copy's, or one TakeLock
    // made empty, which would keep out every later run) goes.
    FileInfo made;
    if (missing && Stat(env_, path, &made) == 0 && made.regular && (ours || made.size == 0))
      IgnoreError(DeleteFile(env_, path), "the lock's failure is the one reported");
    return Status::IoFailure(err, "locking the busy marker", path);
  }
  return {};
}

Status BusyMarker::ReadLocked(const std::string& stateDir, const std::string& path, bool missing,
                              const FileInfo& before, Held* held) {
  // Locked: no copy of this version is at work. What the marker holds tells
  // whether it is new (made after the look above, by this copy or by one
  // that lost the lock to it), or left by a run that stopped, or belongs to
  // a copy of an older version or to another program.
  char text[kMarkerMax + 1];
  size_t got = 0;
  uint64_t size = 0;
  FileInfo now;
  IoError err = Stat(env_, path, &now);
  if (err == ENOENT) {
    now = FileInfo{};  // a read-only run finds no marker and makes none
  } else {
    if (err == 0) err = ReadFileStart(env_, path, text, sizeof text, &got, &size);
    if (err) {
      // A marker made after the look above is left by no other run.
      if (missing) IgnoreError(Release(stateDir), "the read's failure is the one reported");
      return Status::IoFailure(err, "reading the busy marker", path);
    }
  }
  held->made = missing || !SameIdentity(before, now);
  held->empty = size == 0;
  held->pid = size > kMarkerMax ? 0 : ProcessIdIn(std::string_view(text, got));
  return {};
}

void BusyMarker::Judge(const std::string& path, const Held& held, Outcome* outcome) {
  if (held.ours) return;  // made a moment ago by this copy
  if (held.pid == 0) {
    if (!held.made || !held.empty) AnotherCopy(outcome);
  } else if (held.pid != CurrentProcess() && ProcessRuns(held.pid) && IsHalvekProcess(held.pid)) {
    AnotherCopy(outcome);  // an older version at work, which takes no lock
  } else {
    // A process id of this very process: a run of it before this one
    // stopped (only in-process runs see that).
    takenOverFrom_ = held.pid;
    takeover_ = "Process " + std::to_string(held.pid) + " that made " + path +
                " no longer runs: its busy marker is taken over.";
    *outcome = Outcome::kTakenOver;
  }
}

Status BusyMarker::Release(const std::string& stateDir) {
  // Deleted while still locked: a copy waiting for the lock then finds the
  // name gone and makes a marker of its own (see Env::TakeLock).
  const std::string mask = stateDir + kBusyMarkerName;
  IoError err = DeleteFiles(env_, mask, build_.cutMaskTo79);
  lock_.Release();
  if (err) return Status::IoFailure(err, "deleting the busy marker", mask);
  return {};
}

}  // namespace halvek
