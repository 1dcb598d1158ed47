// The message text in its work buffer: allocated once a run, grown as a
// longer text needs; the text is its first `length` bytes.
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
// read straight into it. The text is the first `length` bytes of the buffer
// and never holds a NUL (a text ends at its first NUL); ReadMessage, SetText
// and the edits of kludge.h keep this. What stands behind the text (the
// file's bytes behind its NUL, what is left of a longer text before) is
// never read: nothing behind `length` is relied on.
struct MsgText {
  std::unique_ptr<char[]> text;  // `capacity` bytes
  size_t capacity = 0;
  size_t length = 0;
};

// Allocates the buffer of `text` (kTextBufferStart bytes) at the start of a
// run. Fails with kNoMemory when memory runs out.
Status AllocateText(MsgText& text);

// Frees the buffer at the end of a run.
void FreeText(MsgText& text);

// Makes the text buffer hold at least `size` bytes, keeping the text; it
// grows at least twofold, so a text that grows a little
// at a time costs linear time. Fails with kNoMemory when memory runs out;
// the buffer then stays as it was.
Status ReserveText(MsgText& text, size_t size);

// The `length` bytes of the text.
std::string_view TextBytes(const MsgText& text);

// Replaces the text by `bytes` up to their first NUL byte; `length` becomes
// the number of bytes kept (the carbon copy puts the message's own text back
// so). Fails as ReserveText does, the text
// left as it was.
Status SetText(MsgText& text, std::string_view bytes);

}  // namespace halvek
