// Control lines (kludges): 0x01, a keyword, a value after the first blank,
// a carriage return. The edits rely on the invariant of MsgText and keep
// it: the text is its `length` bytes and holds no NUL. An edit that adds to the text fails with
// kNoMemory when its buffer cannot grow; the text may then be edited in part.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "msg/msg_text.h"

namespace halvek {

// The value of the last control line that begins with `keyword`; empty when
// there is none. Only the text's `length` bytes are searched.
std::string FindKludge(const MsgText& text, std::string_view keyword);

// Whether `value` holds `word` as one of its words: the runs of bytes
// between blanks. "DIR IMM" holds IMM, "XIMMY" does not.
bool HoldsWord(std::string_view value, std::string_view word);

// A word looked for in every control line that begins with
// keywords[keyword], in the line's whole value however long it is.
struct KludgeWord {
  size_t keyword = 0;
  std::string_view word;
  bool found = false;  // set by FindKludges
};

// This system's control lines among those that begin with
// keywords[keyword]: a line is one when the keyword is followed by one of
// the addresses (`first`, then each of `more`) and then by `tail`, as
// "Via " + address + " Halvek" is.
struct KludgeOwnLine {
  size_t keyword = 0;
  std::string_view first;
  std::span<const std::string> more;
  std::string_view tail;
  bool found = false;  // set by FindKludges
};

// FindKludge for several keywords in one pass over `text`, which ends at
// its first NUL (TextBytes): values[i] is what FindKludge gives for
// keywords[i], as a view into the text that holds until the text changes.
// A control line standing last, without its CR, ends with the text, and its
// value never holds the NUL or what follows it. Reading a message looks for
// the six keywords of its envelope and the Via lines in one pass, and in the
// same pass for IMM in any FLAGS line (`word`, when given) and for a Via
// line of this system (`own`, when given; the value of its keyword is left
// empty, since a message carries many Via lines and only this system's
// matter).
void FindKludges(std::string_view text, std::span<const std::string_view> keywords,
                 std::span<std::string_view> values, KludgeWord* word = nullptr,
                 KludgeOwnLine* own = nullptr);

// What a FLAGS line begins with: the keyword and a blank. A control line
// that only begins like one ("FLAGSX KFS", "FLAGS" and a tab, "FLAGS"
// alone) is no FLAGS line: it holds no mark and no edit of the mark
// touches it.
inline constexpr std::string_view kFlagsPrefix = "FLAGS ";

// Sets (`immediate`) or clears the IMM mark of the message. The words of
// every FLAGS line (kFlagsPrefix), each once at its first place and in the order of the
// lines, go into one FLAGS line at the start of the text, which takes the
// place of all of them; IMM among them once (at the end when no line held
// it) or not at all. A word is compared byte for byte and IMM only as a
// whole word. With no word left there is no FLAGS line. A line is taken
// whole, however long, and the one it makes is not cut either.
Status SetImmediate(MsgText& text, bool immediate);

// Puts 0x01 + line + CR in front of the text. A line is cut to a control
// line's length and at a NUL it holds (as is every piece the edits put in).
Status InsertKludgeFirst(MsgText& text, std::string_view line);

// Puts the lines, each as 0x01 + line + CR, in front of the text in the
// order given, moving the text once.
Status InsertKludgesFirst(MsgText& text, std::span<const std::string_view> lines);

// Puts `raw` behind the control lines at the start of the text.
Status InsertAfterKludges(MsgText& text, std::string_view raw);

// Appends `raw` at the end of the text.
Status AppendText(MsgText& text, std::string_view raw);

// Removes every control line that begins with `keyword`.
void RemoveKludges(MsgText& text, std::string_view keyword);

// Removes every control line that begins with one of `keywords`, in one
// pass over the text.
void RemoveKludges(MsgText& text, std::span<const std::string_view> keywords);

// The Via line this system adds begins with kVia, its address and
// kOwnViaTail: OwnViaKeyword.
inline constexpr std::string_view kVia = "Via ";
inline constexpr std::string_view kOwnViaTail = " Halvek";
std::string OwnViaKeyword(std::string_view mainAka);

// Appends the Via line of this system with `mainAka`, as a message it
// changed or made carries at its end: behind a CR of its own, so that the
// line stands apart from the text even where the text's last line has no
// CR.
Status AppendOwnVia(MsgText& text, std::string_view mainAka);

// Takes out what AppendOwnVia put in: every control line that begins with
// one of `keywords` (OwnViaKeyword of each address), and with it the CR in
// front of it where that CR makes an empty line, which is the one
// AppendOwnVia added behind a text that ended its last line. A CR that ends
// a line of the text ("Hello" CR, then the Via line) stays, as does every
// empty line of the text's own.
void RemoveOwnVias(MsgText& text, std::span<const std::string_view> keywords);

// Replaces the PID lines by this program's PID line at the start of the
// text.
Status PutPid(MsgText& text);

}  // namespace halvek
