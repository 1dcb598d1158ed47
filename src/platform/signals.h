// Files that SIGINT, SIGTERM or SIGHUP must not leave behind: a lock file
// whose existence keeps another program waiting (CrashMail II waits for
// ever while its .busy file is there). Such a file is registered in a slot;
// a signal that ends the program removes every registered file and then
// ends the program by that signal, so its exit status still tells it.
#pragma once

#include <string>

#include "platform/env.h"

namespace halvek {

inline constexpr int kSignalSlots = 4;
// The slots in use.
inline constexpr int kTosserLockSlot = 0;  // the tosser's lock file (tosser_lock.h)

// Registers `path` in `slot` (0 to kSignalSlots - 1), replacing what the
// slot held: a signal that ends the program removes it, provided the name
// then still holds the file `file` describes (same device, inode and size:
// the status the caller took of the file it made) and the process is the
// one that registered it, not a child forked since. The first call
// installs the handler for the signals the program does not ignore. False,
// with nothing registered, when the path is longer than the system's limit.
[[nodiscard]] bool RemoveOnSignal(int slot, const std::string& path, const FileInfo& file);

// Empties `slot`: a signal leaves its file.
void KeepOnSignal(int slot);

// Holds SIGINT, SIGTERM and SIGHUP back while it lives; one that arrives
// meanwhile is handled at its end. A file is made and registered, or
// removed and let go, under one hold, so no signal finds it made but not
// registered, or let go but still there.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  unsigned char saved_[128];  // the signal mask before (a sigset_t)
};

}  // namespace halvek
