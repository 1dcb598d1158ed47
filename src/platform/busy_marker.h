// HVBUSY.1: the marker that keeps a second copy of the program from working
// on the same netmail directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/build.h"
#include "platform/env.h"
#include "platform/status.h"

namespace halvek {

inline constexpr char kBusyMarkerName[] = "HVBUSY.1";

// The marker holds the process id of the run at work, and that run holds an
// flock lock on it for its whole length. The lock tells whether a copy is at
// work: the system drops it when a run ends in any way, a kill included. The
// process id tells the sysop which run made a marker, and keeps out a copy
// of an older version, which takes no lock.
class BusyMarker {
 public:
  // What Take found: the marker is now this run's, made afresh or taken
  // from a run that stopped (takenOverFrom() names it), or another copy is
  // at work and the run must not start.
  enum class Outcome : uint8_t { kTaken, kTakenOver, kAnotherCopy };

  BusyMarker(Env& env, const BuildProfile& build) : env_(env), build_(build) {}
  BusyMarker(const BusyMarker&) = delete;
  BusyMarker& operator=(const BusyMarker&) = delete;

  // Takes the marker in `stateDir` (ending in '/', or empty): locks it,
  // creating it when it is missing, and writes the process id into it
  // (*outcome kTaken). *outcome is kAnotherCopy, with nothing held, when
  // another copy is at work: another process holds the lock, or the marker
  // holds no process id (an empty one that was there before, text of
  // another program), or its process is a live Halvek. A marker that no
  // process holds and whose process no longer runs, or is no Halvek, was
  // left by a run that stopped (a fatal error, a kill): it is taken over
  // (kTakenOver; see takeover()). A failure to look for, lock or write the
  // marker is returned; one to write it deletes it first. Through a
  // read-only Env (a dry run) a marker that is missing stays missing and
  // nothing is written.
  [[nodiscard]] Status Take(const std::string& stateDir, Outcome* outcome);

  // The run is past its marker step: it took the marker (a dry run only
  // found none, or a stale one), and its orderly ends release it.
  bool taken() const { return taken_; }

  // The process id of the stopped run whose marker Take took over, or 0;
  // and the log line that tells it, empty when none.
  long takenOverFrom() const { return takenOverFrom_; }
  const std::string& takeover() const { return takeover_; }

  // Deletes the marker in `stateDir` (every file of its name in any case,
  // read-only ones too) while the lock is still held, then drops the lock.
  // A failure to delete it is returned ("deleting the busy marker"): the
  // marker then stays with this run's process id, and the next run takes
  // it over.
  [[nodiscard]] Status Release(const std::string& stateDir);

 private:
  // What the locked marker holds: whether it was made after Take first
  // looked for it, whether it is empty, and its process id (0 for none).
  struct Held {
    bool made = false;
    bool empty = false;
    long pid = 0;
    // This copy made the marker, with its process id in it.
    bool ours = false;
  };

  static long ProcessIdIn(std::string_view text);
  // Gives up the lock: *outcome kAnotherCopy.
  void AnotherCopy(Outcome* outcome);
  // Take's steps: locking the marker at `path` (kAnotherCopy when another
  // copy holds it; `missing` when Take found none, `ours` when this copy
  // made it then), reading what it holds, and telling from that whether the
  // run may take it or take it over.
  Status Lock(const std::string& path, bool missing, bool ours, Outcome* outcome);
  Status ReadLocked(const std::string& stateDir, const std::string& path, bool missing,
                    const FileInfo& before, Held* held);
  void Judge(const std::string& path, const Held& held, Outcome* outcome);

  Env& env_;
  BuildProfile build_;
  Env::LockHandle lock_;
  bool taken_ = false;
  long takenOverFrom_ = 0;
  std::string takeover_;
};

}  // namespace halvek
