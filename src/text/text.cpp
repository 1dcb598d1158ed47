#include "text/text.h"

#include <vector>

namespace halvek {

void AddSeparator(std::string& path) {
  if (path.empty() || path.back() != kSeparator) path += kSeparator;
}

std::string DirectoryOf(std::string_view path) {
  const size_t slash = path.rfind(kSeparator);
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return std::string(1, kSeparator);
  return std::string(path.substr(0, slash));
}

void SeparatorsFromDos(std::string& path) {
  for (char& c : path)
    if (c == '\\') c = kSeparator;
}

std::string_view NameOf(std::string_view path) {
  const size_t slash = path.rfind(kSeparator);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool DigitsValue(std::string_view digits, uint32_t max, uint32_t* n) {
  if (digits.empty()) return false;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps `value` within 32 bits before the next multiplication, so no
    // number of digits overflows it. On failure *n stays unwritten.
    if (value > max) return false;
  }
  *n = static_cast<uint32_t>(value);
  return true;
}

bool NextLine(std::string_view& rest, std::string_view* line) {
  if (rest.empty()) return false;
  size_t nl = rest.find('\n');
  *line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return true;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

void ReplaceAll(std::string& text, std::string_view searched, std::string_view replacement,
                size_t capacity) {
  // An empty `searched` is found at 0 every time, so the loop would never end.
  if (searched.empty()) return;
  if (text.size() > capacity) text.resize(capacity);
  size_t at;
  // Searching from the start also catches matches that a replacement joins together: taking "ab"
  // out of "aabb" leaves "ab", which then goes too.
  while ((at = text.find(searched)) != std::string::npos) {
    text.replace(at, searched.size(), replacement);
    if (text.size() > capacity) text.resize(capacity);
  }
}

// "2:240/5" and "2:240/5." both become "2:240/5.0", while "2:240/5.7" stays; an empty text becomes
// ".0".
void CompletePoint(std::string& text) {
  if (!text.empty() && text.back() == '.') {
    text += '0';
  } else if (text.find('.') == std::string::npos) {
    text += ".0";
  }
  if (text.size() > kTextMax) text.resize(kTextMax);
}

void Trim(std::string& text) {
  size_t first = text.find_first_not_of(' ');
  // A text of blanks only has no first byte to keep, and substr would throw on npos.
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  size_t last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
}

std::string DecimalText(int32_t n) { return std::to_string(n); }

std::string PadTwo(std::string_view text, char fill) {
  std::string out(text);
  if (out.size() == 1) out.insert(out.begin(), fill);
  return out;
}

}  // namespace halvek
