#include "platform/standard_error.h"

#include <cstdio>
#include <string>

namespace halvek {
namespace {

std::string& ProgramName() {
  static std::string name = "halvek";
  return name;
}

}  // namespace

void SetProgramName(std::string_view name) { ProgramName() = name; }

void WriteStandardError(std::string_view text) {
  std::fflush(stdout);
  // One write for the whole line, so that lines of programs sharing the
  // stream do not interleave within it.
  std::string line = ProgramName();
  line += ": ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace halvek
