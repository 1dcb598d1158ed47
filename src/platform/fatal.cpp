#include "platform/fatal.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/env.h"

namespace halvek {

void EndProgram(int status) { throw ProgramExit{status}; }

void FatalIoError(int err, std::string_view what, std::string_view path) {
  const char* text = err == kShortRead    ? "short read"
                     : err == kShortWrite ? "short write"
                                          : std::strerror(err);
  std::fflush(stdout);
  std::string line = "halvek: fatal I/O error " + std::to_string(err) + " (" + text +
                     ") while " + std::string(what) + " " + std::string(path) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  throw ProgramExit{err > 255 ? 255 : (err < 1 ? 1 : err)};
}

}  // namespace halvek
