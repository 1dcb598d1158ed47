#include "text/address_text.h"

#include <charconv>

#include "text/text.h"

namespace halvek {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the parts of an address from the front of a text, one at a time.
class PartReader {
 public:
  PartReader(std::string_view text, bool wildcards) : rest_(text), wildcards_(wildcards) {}

  // The part at the front: the run of digits (and "*" with wildcards) up to
  // the next other byte, which must be "*" alone (65535) or decimal digits
  // of a value up to 65535.
  bool Part(uint16_t* value) {
    size_t n = 0;
    while (n < rest_.size() && (IsDigit(rest_[n]) || (wildcards_ && rest_[n] == '*'))) ++n;
    const std::string_view part = rest_.substr(0, n);
    uint32_t v = kAnyValue;
    if (!(wildcards_ && part == "*") && !DigitsValue(part, kAnyValue, &v)) return false;
    *value = static_cast<uint16_t>(v);
    rest_.remove_prefix(n);
    return true;
  }

  // The separator `c` at the front.
  bool Separator(char c) {
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  bool wildcards_;
};

// zone ":" net "/" node, then the end, or "." and a point; with
// `pointOptional` the "." may also end the text.
bool WholeAddress(std::string_view text, bool wildcards, bool pointOptional) {
  PartReader r(text, wildcards);
  FidoAddress a{};
  if (!r.Part(&a.zone) || !r.Separator(':') || !r.Part(&a.net) || !r.Separator('/') ||
      !r.Part(&a.node))
    return false;
  if (r.AtEnd()) return true;
  if (!r.Separator('.')) return false;
  if (pointOptional && r.AtEnd()) return true;
  return r.Part(&a.point) && r.AtEnd();
}

// The decimal value at the start of `s`; 65535 at most.
uint16_t NumberAt(std::string_view s) {
  const std::string_view digits = s.substr(0, s.find_first_not_of("0123456789"));
  uint32_t value = 0;
  if (!digits.empty() && !DigitsValue(digits, kAnyValue, &value)) return kAnyValue;
  return static_cast<uint16_t>(value);
}

// The words of an address WholeAddress accepts, read as the rules have
// always read them: each "*" written as 65535 and the point completed
// (".0"), the text cut to kTextMax bytes at each step, then every part's
// leading digits.
FidoAddress WordsOf(std::string_view address) {
  std::string s(address);
  const std::string any = DecimalText(kAnyValue);
  ReplaceAll(s, "*", any);
  if (s == any) return kAnyAddress;
  CompletePoint(s);
  FidoAddress a{};
  size_t colon = s.find(':');
  size_t slash = s.find('/', colon == std::string::npos ? 0 : colon);
  size_t dot = s.find('.', slash == std::string::npos ? 0 : slash);
  if (colon == std::string::npos || slash == std::string::npos || dot == std::string::npos)
    return a;
  std::string_view v(s);
  a.zone = NumberAt(v.substr(0, colon));
  a.net = NumberAt(v.substr(colon + 1));
  a.node = NumberAt(v.substr(slash + 1));
  a.point = NumberAt(v.substr(dot + 1));
  return a;
}

std::optional<FidoAddress> ReadPattern(std::string_view text) {
  if (text != "*" && !WholeAddress(text, true, true)) return std::nullopt;
  return WordsOf(text);
}

std::optional<FidoAddress> ReadSystem(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == '*') return std::nullopt;
  const size_t at = text.find('@');
  if (at != std::string_view::npos) {
    const std::string_view domain = text.substr(at + 1);
    if (domain.empty() || domain.find('@') != std::string_view::npos) return std::nullopt;
    text = text.substr(0, at);
  }
  if (!WholeAddress(text, false, false)) return std::nullopt;
  const FidoAddress a = WordsOf(text);
  if (a.zone < 1) return std::nullopt;
  return a;
}

}  // namespace

std::optional<FidoAddress> ReadAddress(std::string_view text, AddressForm form) {
  switch (form) {
    case AddressForm::kPattern:
      return ReadPattern(text);
    case AddressForm::kSystem:
      return ReadSystem(text);
  }
  return std::nullopt;
}

std::optional<uint16_t> LeadingZone(std::string_view text) {
  PartReader r(text, false);
  uint16_t zone = 0;
  if (!r.Part(&zone) || !r.Separator(':')) return std::nullopt;
  return zone;
}

bool LeadingZoneNet(std::string_view text, uint16_t* zone, uint16_t* net) {
  PartReader r(text, false);
  uint16_t z = 0, n = 0;
  if (!r.Part(&z) || !r.Separator(':') || !r.Part(&n) || !r.Separator('/')) return false;
  *zone = z;
  *net = n;
  return true;
}

uint16_t ControlLineNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return 0;
  }
  if (negative) value = -value;
  return static_cast<uint16_t>(value);
}

uint16_t ControlLineZone(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return 0;
  return ControlLineNumber(text.substr(0, colon));
}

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

// A word of a rule pattern: "*" for any value.
std::string PatternPart(uint16_t value) { return value == kAnyValue ? "*" : std::to_string(value); }

// The value a signed 16-bit number holding the word `w` stands for.
int32_t SignedWord(uint16_t w) { return w < 0x8000 ? int32_t{w} : int32_t{w} - 0x10000; }

}  // namespace

std::string ZoneNetNode(uint16_t zone, uint16_t net, uint16_t node) {
  return AddressWords({zone, net, node}, ":/");
}

std::string FullAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return AddressWords({zone, net, node, point}, ":/.");
}

std::string PatternText(const FidoAddress& a) {
  const bool anyAddress =
      a.zone == kAnyValue && a.net == kAnyValue && a.node == kAnyValue && a.point == kAnyValue;
  if (anyAddress) return "*";
  return JoinAddress(
      {PatternPart(a.zone), PatternPart(a.net), PatternPart(a.node), PatternPart(a.point)}, ":/.");
}

std::string MsgIdAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point,
                         std::string_view domain) {
  // Built by appending: GCC 12 at -O2 and above warns falsely (-Wrestrict)
  // about "." + std::string, which the -Werror build cannot take.
  std::string out;
  if (SignedWord(zone) > 0) {
    out += DecimalText(SignedWord(zone));
    out += ':';
  }
  out += DecimalText(SignedWord(net));
  out += '/';
  out += DecimalText(SignedWord(node));
  if (SignedWord(point) > 0 || !domain.empty()) {
    out += '.';
    out += DecimalText(SignedWord(point));
  }
  if (!domain.empty()) {
    out += "@";
    out += domain;
  }
  return Cut(out, kTextMax);
}

}  // namespace halvek
