// The names of the message files and carbon copies of a directory.
#include "msg/message_files.h"

#include "platform/names.h"

namespace halvek {

// The number a message file name stands for ("12.MSG" -> 12), or -1.
long NumberOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return -1;
  long n = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// A name the directory search for `pattern` finds: an ordinary file that
// matches, not hidden (names starting with '.').
bool Found(std::string_view name, bool regular, std::string_view pattern) {
  return regular && !name.starts_with('.') && MatchesPattern(name, pattern);
}

// The number of a name "n.<ext>" in any case of the extension, leading
// zeros allowed ("007.MSG" is message 7, as tossers read it); 0 for any
// other name and for numbers of more than nine digits.
uint32_t NumberedName(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size() + 2 || name[name.size() - ext.size() - 1] != '.' ||
      !MatchesPattern(name.substr(name.size() - ext.size()), ext))
    return 0;
  std::string_view digits = name.substr(0, name.size() - ext.size() - 1);
  if (digits.size() > 9) return 0;
  uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

}  // namespace halvek
