// The names of the message files and carbon copies of a directory.
#include "msg/message_files.h"

#include "platform/names.h"
#include "text/text.h"

namespace halvek {

// The number a message file name stands for ("12.MSG" -> 12), or -1.
long NumberOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return -1;
  uint32_t n;
  return DigitsValue(name.substr(0, dot), UINT32_MAX, &n) ? static_cast<long>(n) : -1;
}

// A name the directory search for `pattern` finds: an ordinary file that
// matches, not hidden (names starting with '.').
bool IsSearchedFile(std::string_view name, bool regular, std::string_view pattern) {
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
  uint32_t n;
  return digits.size() <= 9 && DigitsValue(digits, UINT32_MAX, &n) ? n : 0;
}

}  // namespace halvek
