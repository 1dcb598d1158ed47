// The names of the message files and carbon copies of a directory.
#include "msg/message_files.h"

#include "platform/names.h"
#include "text/text.h"

namespace halvek {

// A name the directory search for `pattern` finds: an ordinary file that
// matches, not hidden (names starting with '.').
bool IsSearchedFile(std::string_view name, bool regular, std::string_view pattern) {
  return regular && !name.starts_with('.') && MatchesPattern(name, pattern);
}

}  // namespace halvek
