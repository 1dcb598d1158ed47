#include "text/address_text.h"

#include <charconv>

namespace halvek {
namespace {

// The decimal digits of `word`, in `buf`.
std::string_view Word(uint16_t word, char (&buf)[8]) {
  const char* end = std::to_chars(buf, buf + sizeof buf, word).ptr;
  return std::string_view(buf, static_cast<size_t>(end - buf));
}

}  // namespace

std::string JoinAddress(std::initializer_list<std::string_view> parts,
                        std::string_view separators) {
  std::string text;
  size_t i = 0;
  for (std::string_view part : parts) {
    if (i != 0) text += separators[i - 1];
    text += part;
    ++i;
  }
  return text;
}

std::string ZoneNetNode(uint16_t zone, uint16_t net, uint16_t node) {
  char a[8], b[8], c[8];
  return JoinAddress({Word(zone, a), Word(net, b), Word(node, c)}, ":/");
}

std::string FullAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  char a[8], b[8], c[8], d[8];
  return JoinAddress({Word(zone, a), Word(net, b), Word(node, c), Word(point, d)}, ":/.");
}

}  // namespace halvek
