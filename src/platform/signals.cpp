// The handler removes the registered files with async-signal-safe calls
// only (getpid, stat, unlink, sigaction, sigprocmask, raise): the paths are
// kept as C strings in static storage, prepared when they are registered.
#include "platform/signals.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvek {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Slot {
  volatile sig_atomic_t armed;
  pid_t owner;
  dev_t device;
  ino_t inode;
  off_t size;
  char path[PATH_MAX];
};
Slot slots[kSignalSlots];
bool installed = false;

sigset_t EndSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndSignals) sigaddset(&set, sig);
  return set;
}

extern "C" void OnEndSignal(int sig) {
  const pid_t me = ::getpid();
  for (Slot& s : slots) {
    if (!s.armed || s.owner != me) continue;
    struct stat st;
    // Only the file as it was registered: one that another program took
    // over (a tosser that emptied it) is that program's now.
    if (::stat(s.path, &st) == 0 && st.st_dev == s.device && st.st_ino == s.inode &&
        st.st_size == s.size)
      ::unlink(s.path);
  }
  // The default action, taken again: the program ends by this signal.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Installs the handler for each end signal that is not ignored: a program
// started with SIGHUP ignored (nohup) keeps ignoring it.
void Install() {
  if (installed) return;
  installed = true;
  for (int sig : kEndSignals) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnEndSignal;
    sa.sa_mask = EndSignalSet();
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

static_assert(sizeof(sigset_t) <= 128, "SignalHold keeps a sigset_t");

SignalHold::SignalHold() {
  sigset_t set = EndSignalSet();
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &set, &old);
  std::memcpy(saved_, &old, sizeof old);
}

SignalHold::~SignalHold() {
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool RemoveOnSignal(int slot, const std::string& path, const FileInfo& file) {
  if (slot < 0 || slot >= kSignalSlots) return false;
  SignalHold hold;
  Slot& s = slots[slot];
  s.armed = 0;
  if (path.size() >= sizeof s.path || path.find('\0') != std::string::npos) return false;
  std::memcpy(s.path, path.c_str(), path.size() + 1);
  s.owner = ::getpid();
  s.device = static_cast<dev_t>(file.device);
  s.inode = static_cast<ino_t>(file.inode);
  s.size = static_cast<off_t>(file.size);
  Install();
  s.armed = 1;
  return true;
}

void KeepOnSignal(int slot) {
  if (slot < 0 || slot >= kSignalSlots) return;
  SignalHold hold;
  slots[slot].armed = 0;
}

}  // namespace halvek
