/*
 * Picks a suggestion in two passes over the keyword list. The first scores every keyword by edit
 * distance and keeps the nearest; the second runs only when the first found none, and compares
 * beginnings.
 */
#include "text/keyword.h"

#include <algorithm>
#include <vector>

#include "text/text.h"

namespace halvek {
namespace {

// The edit distance of `a` and `b` without regard to the ASCII case.
size_t EditDistance(std::string_view a, std::string_view b) {
  // One row serves for the whole table: during pass i the entries left of j already count i bytes
  // of `a`, the others still i - 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t replace = diagonal + (UpperAscii(a[i - 1]) == UpperAscii(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// `text` begins with `start`, without regard to the ASCII case.
bool BeginsWithAnyCase(std::string_view text, std::string_view start) {
  if (start.size() > text.size()) return false;
  for (size_t i = 0; i < start.size(); ++i)
    if (UpperAscii(text[i]) != UpperAscii(start[i])) return false;
  return true;
}

}  // namespace

std::string_view ResembledKeyword(std::string_view word,
                                  std::span<const std::string_view> keywords) {
  std::string_view nearest;
  size_t best = 3;
  for (std::string_view k : keywords) {
    const size_t d = EditDistance(word, k);
    // The length test keeps short keywords from matching any word: "XY" is 2 away from "AB", and 2
    // is not less than 2.
    if (d < best && d < k.size()) {
      best = d;
      nearest = k;
    }
  }
  if (!nearest.empty()) return nearest;
  for (std::string_view k : keywords)
    if (BeginsWithAnyCase(word, k) || (word.size() >= 3 && BeginsWithAnyCase(k, word))) return k;
  return {};
}

}  // namespace halvek
