#include "text/address_text.h"

#include <charconv>

namespace halvek {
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

namespace {

// The words of an address with a separator in front of each but the first
// ("2" ":" "240" "/" "5"), written on the stack and made a string once.
std::string AddressWords(std::initializer_list<uint16_t> words, const char* separators) {
  char text[32];
  char* out = text;
  for (uint16_t word : words) {
    if (out != text) *out++ = *separators++;
    out = std::to_chars(out, text + sizeof text, word).ptr;
  }
  return std::string(text, out);
}

}  // namespace

std::string ZoneNetNode(uint16_t zone, uint16_t net, uint16_t node) {
  return AddressWords({zone, net, node}, ":/");
}

std::string FullAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return AddressWords({zone, net, node, point}, ":/.");
}

}  // namespace halvek
