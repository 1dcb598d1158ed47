// Text and path helpers shared by the whole program.
//
// Texts are byte strings of code page 437; a helper given a capacity cuts a
// result that would be longer at the end. Upper-casing touches the letters
// a to z only. The path separator is '/'; a '\' written in a
// configuration carried over from DOS is read as '/' (SeparatorsFromDos).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvek {

// The longest line the program keeps of an entry of HALVEK.CFG or
// ROUTE.HV, a control line or a log line.
constexpr size_t kTextMax = 255;
// The longest name of a message's sender or receiver the rules see.
constexpr size_t kNameMax = 40;
constexpr char kSeparator = '/';

// Makes `path` end in the separator; an empty path becomes "/".
void AddSeparator(std::string& path);

// Turns every '\' of `path`, the separator of a path carried over from DOS,
// into the separator.
void SeparatorsFromDos(std::string& path);

// The directory part of `path`: what stands before its last separator; "/"
// when that is its first byte, "." when it holds none.
std::string DirectoryOf(std::string_view path);

// The name part of `path`: what follows its last separator; all of `path`
// when it holds none.
std::string_view NameOf(std::string_view path);

// `c` upper-cased when it is a to z, else `c`: the one ASCII case of the
// program, for names, keywords and patterns alike.
constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when `a` and `b` are the same but for the case of a-z.
constexpr bool EqualAnyCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperAscii(x) == UpperAscii(y);
         });
}

// Upper-cased copy (a-z only), whole: the key under which names that
// differ only in ASCII case meet, and the form keywords are compared in.
std::string UpperCase(std::string_view text);

// Replaces every occurrence of `searched` by `replacement`, starting the
// search again at the beginning after each replacement, and cuts the text to
// `capacity`. `replacement` must not contain `searched`.
void ReplaceAll(std::string& text, std::string_view searched, std::string_view replacement,
                size_t capacity = kTextMax);

// Makes an address text end with a point part: "." gets "0", a text without
// any "." gets ".0".
void CompletePoint(std::string& text);

// Removes leading and trailing blanks (0x20 only).
void Trim(std::string& text);

// Decimal digits of n, "-" in front of a negative number.
std::string DecimalText(int32_t n);

// `text` with `fill` put in front when it is exactly one byte long.
std::string PadTwo(std::string_view text, char fill);

// The number the decimal digits `digits` stand for, into *n: false when
// `digits` is empty, holds anything but '0' to '9' or stands for more than
// `max` (leading zeros allowed, however many).
bool DigitsValue(std::string_view digits, uint32_t max, uint32_t* n);

// Takes the first line off `rest` into *line, without its '\n' and without a
// '\r' before it; the last line needs no '\n'. False when `rest` is empty.
bool NextLine(std::string_view& rest, std::string_view* line);

// `text` cut to at most `max` bytes.
inline std::string Cut(std::string_view text, size_t max) {
  return std::string(text.substr(0, max));
}

}  // namespace halvek
