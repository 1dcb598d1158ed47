#include "msg/kludge.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/build.h"
#include "text/text.h"

namespace halvek {
namespace {

constexpr char kSoh = '\x01';
constexpr char kCr = '\r';

// The text as the edits see it: its `length` bytes, which end before the
// first NUL (the invariant of MsgText that every writer of a text keeps).
size_t TextEnd(const MsgText& t) { return std::min(t.length, t.capacity); }

// A piece an edit puts into the text ends at its first NUL, as a text does:
// a NUL written into the text would end it there and lose what follows.
std::string_view ToNul(std::string_view piece) {
  const void* nul = std::memchr(piece.data(), 0, piece.size());
  return nul != nullptr ? piece.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - piece.data()))
                        : piece;
}

// Ends an edit that left its result, free of NULs, in the first `built`
// bytes of the buffer: every byte behind it that may still be non-zero is
// cleared.
void FinishEdit(MsgText& t, size_t built) {
  char* p = t.text.get();
  size_t stale = std::min(std::max({t.dirty, t.length, built}), t.capacity);
  if (stale > built) std::memset(p + built, 0, stale - built);
  t.length = built;
  t.dirty = built;
}

// Position of the first CR at or after `from` within [from, end), or end.
size_t FindCr(const char* p, size_t from, size_t end) {
  const void* cr = std::memchr(p + from, kCr, end - from);
  return cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : end;
}

bool BeginsWith(std::string_view line, std::string_view keyword) {
  return line.size() >= keyword.size() && line.compare(0, keyword.size(), keyword) == 0;
}

}  // namespace

std::string FindKludge(const MsgText& t, std::string_view keyword) {
  std::string_view value;
  FindKludges(TextBytes(t), std::span(&keyword, 1), std::span(&value, 1));
  return std::string(value);
}

void FindKludges(std::string_view text, std::span<const std::string_view> keywords,
                 std::span<std::string_view> values) {
  const char* p = text.data();
  const size_t end = text.size();
  for (std::string_view& v : values) v = {};
  // For each first byte, the keywords that begin with it (up to eight
  // keywords, a bit each; more are all tried on every line): a line is
  // compared only with the keywords that can begin it. An empty keyword
  // begins every line.
  uint8_t byFirst[256];
  const bool few = keywords.size() <= 8;
  uint8_t everyLine = 0;
  if (few) {
    std::memset(byFirst, 0, sizeof byFirst);
    for (size_t i = 0; i < keywords.size(); ++i) {
      const uint8_t bit = static_cast<uint8_t>(1u << i);
      if (keywords[i].empty()) everyLine |= bit;
      else byFirst[static_cast<unsigned char>(keywords[i][0])] |= bit;
    }
  }
  size_t pos = 0;
  while (pos < end) {
    // Control lines mostly stand together: the next one often begins right
    // behind the last one's CR.
    if (p[pos] != kSoh) {
      const void* soh = std::memchr(p + pos, kSoh, end - pos);
      if (soh == nullptr) break;
      pos = static_cast<size_t>(static_cast<const char*>(soh) - p);
    }
    size_t cr = FindCr(p, pos + 1, end);
    // The whole line, however long: a line with no blank has no value, and
    // the value is cut to the length of a text.
    const std::string_view line(p + pos + 1, cr - pos - 1);
    const unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    // The value of keyword i, when the line begins with it.
    auto take = [&](size_t i) {
      if (!BeginsWith(line, keywords[i].substr(0, kTextMax))) return;
      size_t blank = line.find(' ');
      values[i] = blank == std::string_view::npos ? std::string_view()
                                                   : line.substr(blank + 1).substr(0, kTextMax);
    };
    if (few) {
      for (unsigned m = byFirst[first] | everyLine; m != 0; m &= m - 1)
        take(static_cast<size_t>(std::countr_zero(m)));
    } else {
      for (size_t i = 0; i < keywords.size(); ++i) take(i);
    }
    pos = cr + 1;
  }
}

void InsertKludgeFirst(MsgText& t, std::string_view line) {
  InsertKludgesFirst(t, std::span(&line, 1));
}

void InsertKludgesFirst(MsgText& t, std::span<const std::string_view> lines) {
  // Each line cut as a control line is, and at a NUL it might hold.
  size_t k = 0;
  for (std::string_view line : lines) k += ToNul(line.substr(0, kTextMax - 2)).size() + 2;
  const size_t end = TextEnd(t);
  ReserveText(t, k + end);
  char* p = t.text.get();
  std::memmove(p + k, p, end);
  size_t at = 0;
  for (std::string_view line : lines) {
    line = ToNul(line.substr(0, kTextMax - 2));
    p[at] = kSoh;
    std::memcpy(p + at + 1, line.data(), line.size());
    p[at + 1 + line.size()] = kCr;
    at += line.size() + 2;
  }
  FinishEdit(t, k + end);
}

void InsertAfterKludges(MsgText& t, std::string_view raw) {
  const size_t end = TextEnd(t);
  raw = ToNul(raw.substr(0, kTextMax));
  ReserveText(t, end + raw.size());
  char* p = t.text.get();
  // Behind the control lines at the start; a leading control line without
  // a CR runs to the end of the text, and the bytes go there.
  size_t pos = 0;
  while (pos < end && p[pos] == kSoh) pos = std::min(FindCr(p, pos, end) + 1, end);
  const size_t tail = end - pos;
  std::memmove(p + pos + raw.size(), p + pos, tail);
  std::memcpy(p + pos, raw.data(), raw.size());
  FinishEdit(t, pos + raw.size() + tail);
}

void AppendText(MsgText& t, std::string_view raw) {
  const size_t end = TextEnd(t);
  raw = ToNul(raw.substr(0, kTextMax));
  ReserveText(t, end + raw.size());
  std::memcpy(t.text.get() + end, raw.data(), raw.size());
  FinishEdit(t, end + raw.size());
}

void RemoveKludges(MsgText& t, std::string_view keyword) { RemoveKludges(t, std::span(&keyword, 1)); }

void RemoveKludges(MsgText& t, std::span<const std::string_view> keywords) {
  const size_t end = TextEnd(t);
  char* p = t.text.get();
  // Compacts the text in place: the bytes kept move towards the start and
  // never overtake the bytes still to be read. Until the first line goes,
  // nothing moves.
  size_t out = 0;
  size_t pos = 0;
  while (pos < end) {
    const void* soh = std::memchr(p + pos, kSoh, end - pos);
    size_t lineStart = soh != nullptr ? static_cast<size_t>(static_cast<const char*>(soh) - p) : end;
    if (out != pos) std::memmove(p + out, p + pos, lineStart - pos);
    out += lineStart - pos;
    if (lineStart == end) break;
    // A control line of any length, with its CR, or to the end of the text.
    size_t cr = FindCr(p, lineStart + 1, end);
    size_t lineEnd = std::min(cr + 1, end);
    std::string_view line(p + lineStart + 1, cr - lineStart - 1);
    const bool removed = std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) {
      return BeginsWith(line, k.substr(0, kTextMax));
    });
    if (!removed) {
      if (out != lineStart) std::memmove(p + out, p + lineStart, lineEnd - lineStart);
      out += lineEnd - lineStart;
    }
    pos = lineEnd;
  }
  if (out != end) FinishEdit(t, out);
}

std::string OwnViaKeyword(std::string_view mainAka) {
  return "Via " + std::string(mainAka) + " Halvek";
}


void AppendOwnVia(MsgText& text, std::string_view mainAka) {
  AppendText(text, "\r\x01Via " + std::string(mainAka) + " Halvek V" + kVersion + "\r");
}

void PutPid(MsgText& text) {
  RemoveKludges(text, "PID:");
  InsertKludgeFirst(text, std::string("PID: Halvek V") + kVersion);
}

}  // namespace halvek
