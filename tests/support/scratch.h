// Scratch space for the robustness tests, which run the program hundreds of
// times: a directory on a memory file system (/dev/shm) when the machine has
// one with room to spare, so that the program's flushes to disk cost nothing,
// else under /tmp. A process killed with SIGKILL loses nothing that a memory
// file system keeps, so what these tests see is what a disk would hold.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/node.h"

namespace halvek::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }  // ends in '/'

 private:
  std::string path_;
};

// A node in scratch space: the program directory holding a copy of the
// program, and the netmail directory. The program can be started in the
// background, to be killed or to race another copy.
class ScratchNode {
 public:
  explicit ScratchNode(std::string_view program = "halvek2");

  const std::string& root() const { return dir_.path(); }
  const std::string& prog() const { return prog_; }  // ends in '/'
  const std::string& net() const { return net_; }    // ends in '/'

  // HALVEK.CFG with NETDIR at the netmail directory and MAINAKA 2:240/5,
  // followed by `extra` lines.
  void WriteConfig(std::string_view extra = "") const;
  void WriteRoute(std::string_view text) const;

  // Starts the program with `args` (plain output to files in the root
  // directory); returns its process id. With a `gate` (a pipe), the new
  // process waits until the caller closes the pipe's write end before the
  // program is started, so several can be let go at the same instant.
  pid_t Start(const std::vector<std::string>& args = {}, const int* gate = nullptr) const;
  // Waits for a program Start returned; status -1 when a signal ended it.
  RunResult Wait(pid_t pid) const;
  RunResult Run(const std::vector<std::string>& args = {}) const { return Wait(Start(args)); }

 private:
  ScratchDir dir_;
  std::string prog_, net_, binary_;
};

}  // namespace halvek::testing
