// The message text in its work buffer: allocated once a run, grown as a
// longer text needs, every byte behind the text kept 0.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/status.h"

namespace halvek {

// The size the text buffer starts at; it grows as a longer text needs it.
constexpr size_t kTextBufferStart = 65536;

// The message text in its buffer, allocated at the start of a run and grown
// as a text needs, so it holds the longest text of the run. A message is
// read straight into it. The text never holds a NUL: `length` is the
// position of the first NUL of the buffer, and every byte of `text` behind
// the text is 0. ReadMessage, SetText and the edits of kludge.h keep this,
// and the edits rely on it rather than search the text for its end.
//
// `dirty` bounds the bytes of `text` that may be non-zero: every byte from
// `dirty` on is 0, so clearing the buffer costs only as much as the longest
// text it held since it was last cleared. Code that writes into `text`
// directly must raise `dirty` (or set `length`, which ClearText also
// honours) to cover what it wrote; SetText does this for a whole text.
struct MsgText {
  std::unique_ptr<char[]> text;  // `capacity` bytes
  size_t capacity = 0;
  size_t length = 0;
  size_t dirty = 0;
};

// Allocates the buffer of `text` (zero-filled, kTextBufferStart bytes) at
// the start of a run. Fails with kNoMemory when memory runs out.
Status AllocateText(MsgText& text);

// Frees the buffer at the end of a run.
void FreeText(MsgText& text);

// Makes the text buffer hold at least `size` bytes, keeping the text and the
// zeros behind it; it grows at least twofold, so a text that grows a little
// at a time costs linear time. Fails with kNoMemory when memory runs out;
// the buffer then stays as it was.
Status ReserveText(MsgText& text, size_t size);

// Sets every byte of the text buffer that may be non-zero to 0; afterwards
// all `capacity` bytes are 0. `length` is left as it is.
void ClearText(MsgText& text);

// The `length` bytes of the text.
std::string_view TextBytes(const MsgText& text);

// Replaces the text by `bytes` up to their first NUL byte; `length` becomes
// the number of bytes kept and every byte behind them is 0 (the carbon copy
// puts the message's own text back so). Fails as ReserveText does, the text
// left as it was.
Status SetText(MsgText& text, std::string_view bytes);

// The text runs to byte `n`: the bytes behind it (its NUL, whatever the
// file held behind it and what was left of a longer text read before)
// become 0.
void EndTextAt(MsgText& text, size_t n);

}  // namespace halvek
