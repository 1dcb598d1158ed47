// Character sets of FidoNet texts: looking a charset up by the name a sysop
// or a CHRS control line gives it, converting names between it and UTF-8,
// and comparing UTF-8 names without regard to case.
//
// Rule names are held as UTF-8; a message's names are bytes of its own
// charset. Only charsets that keep ASCII as it is are handled (every
// single-byte charset FidoNet uses, and UTF-8), so a pure ASCII text is the
// same in all of them and never needs converting: callers test IsAscii first
// and skip the work. The conversions go through iconv; case mapping is the C
// library's wide-character mapping under a UTF-8 locale object of its own,
// whatever the user's locale.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace halvek {

// True when no byte of `text` is above 127.
bool IsAscii(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The character at *pos of `utf8`, moving *pos behind it; a byte that does
// not begin a well-formed character is U+FFFD and moves one byte on.
char32_t NextCodePoint(std::string_view utf8, size_t* pos);

// `utf8` cut to its first `max` characters; a byte that does not begin a
// well-formed character counts as one.
std::string_view CutCharacters(std::string_view utf8, size_t max);

// The characters of `utf8`, counted as CutCharacters counts them.
size_t CharacterCount(std::string_view utf8);

// True when two UTF-8 names are equal once every character is case-folded
// (the simple case mapping of Unicode: accented Latin, Cyrillic, Greek and
// so on). A byte that is not part of well-formed UTF-8 equals only the same
// byte.
bool SameNameFolded(std::string_view a, std::string_view b);

class Charset {
 public:
  ~Charset();
  Charset(const Charset&) = delete;
  Charset& operator=(const Charset&) = delete;

  // The charset of `name`: a name of a HALVEK.CFG CHARSET entry or of a CHRS
  // control line, without regard to case ("CP437", "IBMPC", "CP866",
  // "+7_FIDO", "LATIN-1", "ISO-8859-1", "KOI8-R", "UTF-8", ...). Null when
  // the name is unknown, when iconv cannot convert it, or when the charset
  // does not keep ASCII as it is or takes more than one byte per character
  // (UTF-8 excepted). Each charset is set up once and lives as long as the
  // program.
  static const Charset* Find(std::string_view name);

  // The charset a CHRS line without a known name is read in: ASCII, whose
  // bytes above 127 map to nothing and which holds no other character.
  static const Charset& Ascii();

  // The name the charset was found under, as iconv knows it ("CP437").
  const std::string& name() const { return name_; }

  // `bytes` of this charset as UTF-8. False when a byte maps to no
  // character (*out is then incomplete).
  bool ToUtf8(std::string_view bytes, std::string* out) const;

  // `bytes` of this charset as UTF-8, a byte that maps to no character
  // turned into "?".
  std::string ToUtf8Marked(std::string_view bytes) const;

  // The UTF-8 text `utf8` in this charset, cut to at most `max` bytes
  // without splitting a character; a character the charset cannot hold
  // becomes "?", and so does a byte that is not well-formed UTF-8.
  std::string FromUtf8(std::string_view utf8, size_t max) const;

 private:
  Charset(std::string name, bool utf8, iconv_t toUtf8, iconv_t fromUtf8);
  static std::unique_ptr<Charset> Open(const std::string& iconvName);

  std::string name_;
  bool utf8_;
  iconv_t toUtf8_;
  iconv_t fromUtf8_;
};

}  // namespace halvek
