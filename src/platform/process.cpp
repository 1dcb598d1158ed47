#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace halvek {

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

long CurrentProcess() { return static_cast<long>(::getpid()); }

bool ProcessRuns(long pid) {
  if (pid <= 0 || pid > INT_MAX) return true;
  // Signal 0 only asks: ESRCH means no such process; EPERM that one runs
  // under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace halvek
