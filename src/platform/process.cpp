#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "text/text.h"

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

bool IsHalvekExecutable(std::string_view exe) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
  std::string_view name = NameOf(exe);
  return name == "halvek" || name == "halvek2";
}

bool IsHalvekProcess(long pid) {
  if (pid <= 0 || pid > INT_MAX) return true;
  const std::string dir = "/proc/" + std::to_string(pid);
  char buf[PATH_MAX];
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) return IsHalvekExecutable(std::string_view(buf, static_cast<size_t>(n)));
  if (errno == ENOENT) {
    // A process that has ended (a zombie) shows no executable; without
    // /proc at all nothing can be told.
    return ::access("/proc/self/exe", F_OK) != 0;
  }
  // Another user's process (EACCES): its command name, the executable's
  // name cut to 15 bytes, which both names fit in.
  int fd = ::open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  ssize_t got;
  do {
    got = ::read(fd, buf, sizeof buf);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return true;
  std::string_view comm(buf, static_cast<size_t>(got));
  if (comm.ends_with('\n')) comm.remove_suffix(1);
  return comm == "halvek" || comm == "halvek2";
}

bool StoppedRun(long pid) { return !ProcessRuns(pid) || !IsHalvekProcess(pid); }

long TemporaryFileMaker(std::string_view name) {
  const std::string_view prefix = kTempFilePrefix;
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return 0;
  constexpr uint32_t kLargestPid = 999999999;
  uint32_t pid = 0;
  return DigitsValue(name.substr(0, dash), kLargestPid, &pid) ? long{pid} : 0;
}

}  // namespace halvek
