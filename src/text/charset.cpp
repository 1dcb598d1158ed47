#include "text/charset.h"

#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include "text/text.h"

namespace halvek {
namespace {

constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes the character at *pos of `s` and moves *pos behind it. A byte that
// does not begin a well-formed sequence gives kBad and moves one byte on.
char32_t DecodeUtf8(std::string_view s, size_t* pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(*pos);
  if (b < 0x80) {
    ++*pos;
    return b;
  }
  size_t n;
  char32_t cp, min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 1, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 2, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 3, cp = b & 0x07, min = 0x10000;
  } else {
    ++*pos;
    return kBad;
  }
  if (*pos + n >= s.size()) {
    ++*pos;
    return kBad;
  }
  for (size_t i = 1; i <= n; ++i) {
    unsigned char c = byte(*pos + i);
    if ((c & 0xC0) != 0x80) {
      ++*pos;
      return kBad;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++*pos;
    return kBad;
  }
  *pos += n + 1;
  return cp;
}

// The UTF-8 locale object of the case mapping. C.UTF-8 is part of every
// glibc since 2.35 and of Debian's before; the others are tried for systems
// without it. Without any, only ASCII letters are folded.
locale_t FoldLocale() {
  static const locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (l != static_cast<locale_t>(nullptr)) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return loc;
}

char32_t Fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
  locale_t loc = FoldLocale();
  if (loc == static_cast<locale_t>(nullptr) || c == kBad) return c;
  // Upper first, then lower: the forms of a letter that differ only in the
  // lower case (final and medial sigma, long s) meet.
  wint_t w = static_cast<wint_t>(c);
  return static_cast<char32_t>(towlower_l(towupper_l(w, loc), loc));
}

// FTS-5003 identifiers and other names in use on FidoNet that iconv does not
// know by that name.
struct Alias {
  const char* name;
  const char* iconvName;
};
constexpr Alias kAliases[] = {
    {"IBMPC", "CP437"},         {"+7_FIDO", "CP866"},      {"+7", "CP866"},
    {"LATIN-1", "ISO-8859-1"},  {"LATIN-2", "ISO-8859-2"}, {"LATIN-5", "ISO-8859-9"},
    {"LATIN-9", "ISO-8859-15"}, {"MAC", "MACINTOSH"},      {"UTF8", "UTF-8"},
};

// A charset name as it may reach iconv: letters, digits and "+-_.:" only,
// so that no suffix ("//TRANSLIT") or path can ride along with it.
bool PlainName(std::string_view name) {
  constexpr size_t kLongestName = 40;
  if (name.empty() || name.size() > kLongestName) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// Converts `in` with `cd` into *out. Returns 0 or the errno of iconv.
int Convert(iconv_t cd, std::string_view in, std::string* out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buf[64];
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  out->clear();
  while (true) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    int err = r == static_cast<size_t>(-1) ? errno : 0;
    out->append(buf, static_cast<size_t>(dst - buf));
    if (err == E2BIG) continue;
    if (err != 0) return err;
    // Flushes a shift state back to the initial one.
    dst = buf;
    dstLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out->append(buf, static_cast<size_t>(dst - buf));
    return 0;
  }
}

}  // namespace

bool IsAscii(std::string_view text) {
  // Eight bytes at a time: the names of every message of a run are tested.
  const char* p = text.data();
  size_t n = text.size();
  uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080u) == 0;
}

char32_t NextCodePoint(std::string_view utf8, size_t* pos) {
  char32_t cp = DecodeUtf8(utf8, pos);
  return cp == kBad ? 0xFFFD : cp;
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size())
    if (DecodeUtf8(text, &pos) == kBad) return false;
  return true;
}

std::string_view CutCharacters(std::string_view utf8, size_t max) {
  size_t pos = 0;
  for (size_t n = 0; n < max && pos < utf8.size(); ++n) DecodeUtf8(utf8, &pos);
  return utf8.substr(0, pos);
}

size_t CharacterCount(std::string_view utf8) {
  size_t pos = 0, n = 0;
  for (; pos < utf8.size(); ++n) DecodeUtf8(utf8, &pos);
  return n;
}

bool SameNameFolded(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t i0 = i, j0 = j;
    char32_t ca = DecodeUtf8(a, &i);
    char32_t cb = DecodeUtf8(b, &j);
    if (ca == kBad || cb == kBad) {
      if (ca != cb || a[i0] != b[j0]) return false;
      continue;
    }
    if (ca != cb && Fold(ca) != Fold(cb)) return false;
  }
  return i == a.size() && j == b.size();
}

Charset::Charset(std::string name, bool utf8, iconv_t toUtf8, iconv_t fromUtf8)
    : name_(std::move(name)), utf8_(utf8), toUtf8_(toUtf8), fromUtf8_(fromUtf8) {}

Charset::~Charset() {
  if (toUtf8_ != kNoIconv) iconv_close(toUtf8_);
  if (fromUtf8_ != kNoIconv) iconv_close(fromUtf8_);
}

std::unique_ptr<Charset> Charset::Open(const std::string& iconvName) {
  if (iconvName == "UTF-8")
    return std::unique_ptr<Charset>(new Charset("UTF-8", true, kNoIconv, kNoIconv));
  iconv_t to = iconv_open("UTF-8", iconvName.c_str());
  if (to == kNoIconv) return nullptr;
  iconv_t from = iconv_open(iconvName.c_str(), "UTF-8");
  if (from == kNoIconv) {
    iconv_close(to);
    return nullptr;
  }
  std::unique_ptr<Charset> cs(new Charset(iconvName, false, to, from));
  // ASCII must stay as it is, and every other byte must be a character of
  // its own or map to nothing.
  std::string out;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int err = Convert(to, std::string_view(&c, 1), &out);
    if (b < 128 ? (err != 0 || out != std::string_view(&c, 1))
                : (err == EINVAL || (err == 0 && !IsValidUtf8(out))))
      return nullptr;
  }
  return cs;
}

const Charset* Charset::Find(std::string_view name) {
  std::string upper = UpperCase(name);
  if (!PlainName(upper)) return nullptr;
  // Every name asked for is kept, unknown ones too, so that a directory of
  // messages naming one charset opens it once. Unknown names stop being kept
  // after a few dozen, so that odd control lines cannot fill the memory.
  std::string iconvName = upper;
  for (const Alias& a : kAliases)
    if (upper == a.name) iconvName = a.iconvName;
  static std::map<std::string, std::unique_ptr<Charset>> opened;
  auto it = opened.find(iconvName);
  if (it != opened.end()) return it->second.get();
  std::unique_ptr<Charset> cs = Open(iconvName);
  const Charset* found = cs.get();
  if (found != nullptr || opened.size() < 64) opened.emplace(iconvName, std::move(cs));
  return found;
}

const Charset& Charset::Ascii() {
  static const Charset* ascii = Find("ASCII");
  return *ascii;
}

bool Charset::ToUtf8(std::string_view bytes, std::string* out) const {
  out->clear();
  if (utf8_) {
    if (!IsValidUtf8(bytes)) return false;
    out->append(bytes);
    return true;
  }
  return Convert(toUtf8_, bytes, out) == 0;
}

std::string Charset::ToUtf8Marked(std::string_view bytes) const {
  std::string out;
  if (ToUtf8(bytes, &out)) return out;
  // UTF-8 keeps its characters and loses its broken bytes; every other
  // charset takes one byte a character.
  if (utf8_) return FromUtf8(bytes, bytes.size());
  out.clear();
  std::string one;
  for (char c : bytes) out += ToUtf8(std::string_view(&c, 1), &one) ? one : "?";
  return out;
}

std::string Charset::FromUtf8(std::string_view utf8, size_t max) const {
  std::string out;
  std::string converted;
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t start = pos;
    char32_t cp = DecodeUtf8(utf8, &pos);
    std::string_view one = utf8.substr(start, pos - start);
    if (cp == kBad) {
      one = "?";
    } else if (cp >= 0x80 && !utf8_) {
      bool held = Convert(fromUtf8_, one, &converted) == 0 && !converted.empty();
      one = held ? std::string_view(converted) : std::string_view("?");
    }
    if (out.size() + one.size() > max) break;
    out.append(one);
  }
  return out;
}

}  // namespace halvek
