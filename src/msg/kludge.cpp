#include "msg/kludge.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/build.h"
#include "text/text.h"

namespace halvek {
namespace {

constexpr char kSoh = '\x01';
constexpr char kCr = '\r';

// The text as the edits see it: its `length` bytes, free of NULs (the
// invariant of MsgText that every writer of a text keeps).
size_t TextEnd(const MsgText& t) { return std::min(t.length, t.capacity); }

// A piece an edit puts into the text ends at its first NUL, as a text does:
// a NUL written into the text would end it there and lose what follows.
std::string_view ToNul(std::string_view piece) {
  const void* nul = std::memchr(piece.data(), 0, piece.size());
  return nul != nullptr
             ? piece.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - piece.data()))
             : piece;
}

// Ends an edit that left its result, free of NULs, in the first `built`
// bytes of the buffer; what stands behind them is never read.
void FinishEdit(MsgText& t, size_t built) { t.length = built; }

// Cuts `*raw` as an edit adds it, at kTextMax bytes and at a NUL it holds,
// and makes room for it behind the text, whose end goes to *end.
Status RoomFor(MsgText& t, std::string_view* raw, size_t* end) {
  *end = TextEnd(t);
  *raw = ToNul(raw->substr(0, kTextMax));
  return ReserveText(t, *end + raw->size());
}

// Puts `raw`, free of NULs, in front of the text, whole.
Status PutFirst(MsgText& t, std::string_view raw) {
  const size_t end = TextEnd(t);
  if (Status s = ReserveText(t, raw.size() + end); !s.ok()) return s;
  char* p = t.text.get();
  std::memmove(p + raw.size(), p, end);
  std::memcpy(p, raw.data(), raw.size());
  FinishEdit(t, raw.size() + end);
  return {};
}

bool BeginsWith(std::string_view line, std::string_view keyword) {
  return line.size() >= keyword.size() && line.compare(0, keyword.size(), keyword) == 0;
}

// A control line of a text: its 0x01 at `start`, and behind it `line`, the
// keyword and the value, however long, up to its CR or, when it stands last
// without one, the text's end.
struct ControlLine {
  size_t start = 0;
  std::string_view line;
};

// The control lines of a text, one after the other; a 0x01 inside a control
// line is part of it and starts no other.
class ControlLines {
 public:
  explicit ControlLines(std::string_view text) : text_(text) {}

  // The next control line into *line; false when no more stand in the text.
  bool Next(ControlLine* line) {
    const char* p = text_.data();
    const size_t end = text_.size();
    if (pos_ >= end) return false;
    // Control lines mostly stand together: the next one often begins right
    // behind the last one's CR, and is taken without a call to memchr (a
    // quarter of the time of a typical message's envelope pass).
    size_t start = pos_;
    if (p[pos_] != kSoh) {
      const void* soh = std::memchr(p + pos_, kSoh, end - pos_);
      if (soh == nullptr) return false;
      start = static_cast<size_t>(static_cast<const char*>(soh) - p);
    }
    const void* cr = std::memchr(p + start + 1, kCr, end - start - 1);
    const size_t lineEnd =
        cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - p) : end;
    *line = ControlLine{start, std::string_view(p + start + 1, lineEnd - start - 1)};
    pos_ = lineEnd + 1;
    return true;
  }

  // Where the text goes on behind the last line handed out, its CR
  // included.
  size_t Behind() const { return std::min(pos_, text_.size()); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::string FindKludge(const MsgText& t, std::string_view keyword) {
  std::string_view value;
  FindKludges(TextBytes(t), std::span(&keyword, 1), std::span(&value, 1));
  return std::string(value);
}

bool HoldsWord(std::string_view value, std::string_view word) {
  if (word.empty()) return false;
  for (size_t at = value.find(word); at != std::string_view::npos; at = value.find(word, at + 1)) {
    const size_t behind = at + word.size();
    if ((at == 0 || value[at - 1] == ' ') && (behind == value.size() || value[behind] == ' '))
      return true;
  }
  return false;
}

void FindKludges(std::string_view text, std::span<const std::string_view> keywords,
                 std::span<std::string_view> values, KludgeWord* word, KludgeOwnLine* own) {
  for (std::string_view& v : values) v = {};
  // For each first byte, the keywords that begin with it (up to eight
  // keywords, a bit each; more are all tried on every line): a line is
  // compared only with the keywords that can begin it. An empty keyword
  // begins every line. This saves a sixth of a run's instructions where no
  // rule matches; tests/msg/kludge_reference_test.cpp holds the plain scan
  // that tries every keyword on every line, and checks that both agree.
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
  ControlLines lines(text);
  for (ControlLine l; lines.Next(&l);) {
    const std::string_view line = l.line;
    const unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    // The value of keyword i, when the line begins with it.
    auto take = [&](size_t i) __attribute__((always_inline)) {
      if (!BeginsWith(line, keywords[i].substr(0, kTextMax))) return;
      // The keyword of this system's Via line is looked at for `own` only:
      // a message carries many Via lines, and their values are not needed.
      if (own != nullptr && own->keyword == i) {
        if (own->found) return;
        const std::string_view rest = line.substr(std::min(keywords[i].size(), line.size()));
        auto names = [&](std::string_view address) {
          return rest.starts_with(address) && rest.substr(address.size()).starts_with(own->tail);
        };
        own->found = names(own->first) || std::any_of(own->more.begin(), own->more.end(), names);
        return;
      }
      size_t blank = line.find(' ');
      if (word != nullptr && word->keyword == i && !word->found && blank != std::string_view::npos)
        word->found = HoldsWord(line.substr(blank + 1), word->word);
      values[i] = blank == std::string_view::npos ? std::string_view()
                                                  : line.substr(blank + 1).substr(0, kTextMax);
    };
    if (few) {
      for (unsigned m = byFirst[first] | everyLine; m != 0; m &= m - 1)
        take(static_cast<size_t>(std::countr_zero(m)));
    } else {
      for (size_t i = 0; i < keywords.size(); ++i) take(i);
    }
  }
}

Status SetImmediate(MsgText& t, bool immediate) {
  constexpr std::string_view kFlags = kFlagsPrefix.substr(0, kFlagsPrefix.size() - 1);
  constexpr std::string_view kImm = "IMM";
  // The new line, gathered from the old ones before they go. The words seen
  // are views into the text, which does not change until the line is made.
  std::string made = "\001FLAGS";
  std::unordered_set<std::string_view> seen;
  bool marked = false;
  auto add = [&](std::string_view w) { made.append(1, ' ').append(w); };
  ControlLines lines(TextBytes(t));
  for (ControlLine l; lines.Next(&l);) {
    if (!BeginsWith(l.line, kFlagsPrefix)) continue;
    std::string_view value = l.line.substr(kFlagsPrefix.size());
    while (!value.empty()) {
      const size_t wordEnd = std::min(value.find(' '), value.size());
      const std::string_view w = value.substr(0, wordEnd);
      value.remove_prefix(std::min(wordEnd + 1, value.size()));
      if (w.empty()) continue;
      if (w == kImm) {
        if (immediate && !marked) add(w);
        marked = true;
      } else if (seen.insert(w).second) {
        add(w);
      }
    }
  }
  if (immediate && !marked) add(kImm);
  const bool any = made.size() > 1 + kFlags.size();
  seen.clear();  // its views go stale with the edits below
  RemoveKludges(t, kFlagsPrefix);
  if (!any) return {};
  made.append(1, kCr);
  return PutFirst(t, made);
}

Status InsertKludgeFirst(MsgText& t, std::string_view line) {
  return InsertKludgesFirst(t, std::span(&line, 1));
}

Status InsertKludgesFirst(MsgText& t, std::span<const std::string_view> lines) {
  // Each line cut as a control line is, and at a NUL it might hold.
  size_t k = 0;
  for (std::string_view line : lines) k += ToNul(line.substr(0, kTextMax - 2)).size() + 2;
  const size_t end = TextEnd(t);
  if (Status s = ReserveText(t, k + end); !s.ok()) return s;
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
  return {};
}

Status InsertAfterKludges(MsgText& t, std::string_view raw) {
  size_t end = 0;
  if (Status s = RoomFor(t, &raw, &end); !s.ok()) return s;
  char* p = t.text.get();
  // Behind the control lines at the start; a leading control line without
  // a CR runs to the end of the text, and the bytes go there. A line is
  // taken only where the last one ended, so no search runs into the body.
  size_t pos = 0;
  ControlLines lines(std::string_view(p, end));
  for (ControlLine l; pos < end && p[pos] == kSoh && lines.Next(&l);) pos = lines.Behind();
  const size_t tail = end - pos;
  std::memmove(p + pos + raw.size(), p + pos, tail);
  std::memcpy(p + pos, raw.data(), raw.size());
  FinishEdit(t, pos + raw.size() + tail);
  return {};
}

Status AppendText(MsgText& t, std::string_view raw) {
  size_t end = 0;
  if (Status s = RoomFor(t, &raw, &end); !s.ok()) return s;
  std::memcpy(t.text.get() + end, raw.data(), raw.size());
  FinishEdit(t, end + raw.size());
  return {};
}

void RemoveKludges(MsgText& t, std::string_view keyword) {
  RemoveKludges(t, std::span(&keyword, 1));
}

namespace {

// RemoveKludges; with `emptyLineInFront`, a line removed takes with it the
// CR right in front of its 0x01 where that CR makes an empty line (a CR
// stands before it, or the text begins with it).
void RemoveLines(MsgText& t, std::span<const std::string_view> keywords, bool emptyLineInFront) {
  const size_t end = TextEnd(t);
  char* p = t.text.get();
  // Compacts the text in place: the bytes kept move towards the start and
  // never overtake the bytes still to be read. Until the first line goes,
  // nothing moves.
  size_t out = 0;
  size_t kept = 0;  // the first byte not yet kept or removed
  auto keepTo = [&](size_t to) {
    if (out != kept) std::memmove(p + out, p + kept, to - kept);
    out += to - kept;
  };
  ControlLines lines(std::string_view(p, end));
  for (ControlLine l; lines.Next(&l);) {
    const bool removed = std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) {
      return BeginsWith(l.line, k.substr(0, kTextMax));
    });
    if (!removed) continue;
    // The bytes in front of the line are still as read: nothing is moved
    // onto a place behind the last line removed, and before the first one
    // nothing moves at all. A CR that went with the line before stays gone.
    size_t from = l.start;
    if (emptyLineInFront && from > kept && p[from - 1] == kCr && (from == 1 || p[from - 2] == kCr))
      --from;
    keepTo(from);
    kept = lines.Behind();
  }
  keepTo(end);
  if (out != end) FinishEdit(t, out);
}

}  // namespace

void RemoveKludges(MsgText& t, std::span<const std::string_view> keywords) {
  RemoveLines(t, keywords, false);
}

void RemoveOwnVias(MsgText& t, std::span<const std::string_view> keywords) {
  RemoveLines(t, keywords, true);
}

std::string OwnViaKeyword(std::string_view mainAka) {
  std::string keyword(kVia);
  keyword += mainAka;
  keyword += kOwnViaTail;
  return keyword;
}

Status AppendOwnVia(MsgText& text, std::string_view mainAka) {
  return AppendText(text, "\r\x01" + OwnViaKeyword(mainAka) + " V" + kVersion + "\r");
}

Status PutPid(MsgText& text) {
  RemoveKludges(text, "PID:");
  return InsertKludgeFirst(text, std::string("PID: Halvek V") + kVersion);
}

}  // namespace halvek
