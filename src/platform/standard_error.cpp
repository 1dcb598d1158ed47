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
  // A control byte (from a file name or an argument, say) never reaches a
  // terminal that shows the stream.
  for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace halvek
