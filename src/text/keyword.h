// The keyword a mistyped word of a configuration or route file resembles,
// for the rule check's warnings.
#pragma once

#include <span>
#include <string_view>

namespace halvek {

// The keyword of `keywords` that `word` looks like a slip of, compared
// without regard to the ASCII case: the first of those nearest to `word` by
// edit distance (a byte inserted, removed or replaced), when that distance is
// at most 2 and less than the keyword's length; else the first keyword that
// begins `word`, or that `word` (3 bytes or more) begins. Empty when none
// resembles it.
std::string_view ResembledKeyword(std::string_view word,
                                  std::span<const std::string_view> keywords);

}  // namespace halvek
