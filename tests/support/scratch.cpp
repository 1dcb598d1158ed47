#include "support/scratch.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace halvek::testing {
namespace fs = std::filesystem;

namespace {

std::string ScratchBase() {
  struct statvfs vfs;
  // Space is counted as available blocks times fragment size, and 256 MiB are required: with
  // fragments of 4096 bytes that is 65536 blocks. The cast keeps the product from overflowing a
  // narrower type.
  if (::access("/dev/shm", W_OK | X_OK) == 0 && ::statvfs("/dev/shm", &vfs) == 0 &&
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize >= 256ull << 20)
    return "/dev/shm";
  return "/tmp";
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string tmpl = ScratchBase() + "/halvek-robust-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// dir_ is complete before this body runs, so if a step here throws, its destructor still removes
// the directory.
ScratchNode::ScratchNode(std::string_view program) {
  prog_ = dir_.path() + "prog/";
  net_ = dir_.path() + "netmail/";
  fs::create_directories(prog_);
  fs::create_directories(net_);
  binary_ = prog_ + std::string(program);
  fs::copy_file(program == "halvek" ? HALVEK_BIN : HALVEK2_BIN, binary_);
  fs::permissions(binary_, fs::perms::owner_all, fs::perm_options::add);
}

void ScratchNode::WriteConfig(std::string_view extra) const {
  WriteFile(prog_ + "HALVEK.CFG",
            "NETDIR " + net_ + "\r\nMAINAKA 2:240/5\r\n" + std::string(extra));
}

void ScratchNode::WriteRoute(std::string_view text) const { WriteFile(prog_ + "ROUTE.HV", text); }

pid_t ScratchNode::Start(const std::vector<std::string>& args, const int* gate) const {
  std::vector<std::string> argv{binary_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The pointers lead into argv, which must not change from here until the exec.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::string me = std::to_string(::getpid());
    int out = ::open((root() + "out-" + me + ".txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((root() + "err-" + me + ".txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    // _exit leaves without running the exit handlers or flushing the stream buffers inherited from
    // the test process. Status 126 marks a failed set-up, 127 a failed exec.
    if (out < 0 || err < 0 || in < 0 || ::chdir(root().c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The child must close its own copy of the write end, or its read would never see the end of
    // the pipe.
    if (gate != nullptr) {
      ::close(gate[1]);
      char c;
      for (;;) {
        ssize_t n = ::read(gate[0], &c, 1);
        // Bytes sent through the pipe and interrupted reads do not open the gate; end of file
        // does.
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      ::close(gate[0]);
    }
    ::unsetenv("NO_COLOR");
    ::unsetenv("HALVEK_DIR");
    ::setenv("LC_ALL", "C", 1);
    ::setenv("TZ", "UTC", 1);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  return pid;
}

// Call it once for each process: it reaps the child and deletes the output files, so a second call
// throws.
RunResult ScratchNode::Wait(pid_t pid) const {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::string me = std::to_string(pid);
  r.out = ReadFile(root() + "out-" + me + ".txt");
  r.err = ReadFile(root() + "err-" + me + ".txt");
  std::remove((root() + "out-" + me + ".txt").c_str());
  std::remove((root() + "err-" + me + ".txt").c_str());
  return r;
}

}  // namespace halvek::testing
