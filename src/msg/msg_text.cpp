#include "msg/msg_text.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace halvek {
namespace {

// A buffer of `size` bytes in *out, left as allocated: a text is written
// into it before it is read. Running out of memory leaves *out as it was.
Status NewBuffer(size_t size, std::unique_ptr<char[]>* out) {
  std::unique_ptr<char[]> p(new (std::nothrow) char[size]);
  if (!p) return Status::NoMemory("allocating", "the message buffers");
  *out = std::move(p);
  return {};
}

}  // namespace

Status AllocateText(MsgText& text) {
  if (Status s = NewBuffer(kTextBufferStart, &text.text); !s.ok()) return s;
  text.capacity = kTextBufferStart;
  text.length = 0;
  return {};
}

void FreeText(MsgText& text) {
  text.text.reset();
  text.capacity = 0;
  text.length = 0;
}

Status ReserveText(MsgText& text, size_t size) {
  if (size <= text.capacity) return {};
  const size_t grown = std::max(size, 2 * text.capacity);
  std::unique_ptr<char[]> bigger;
  if (Status s = NewBuffer(grown, &bigger); !s.ok()) return s;
  const size_t used = std::min(text.length, text.capacity);
  if (used > 0) std::memcpy(bigger.get(), text.text.get(), used);
  text.text = std::move(bigger);
  text.capacity = grown;
  return {};
}

std::string_view TextBytes(const MsgText& text) {
  return std::string_view(text.text.get(), std::min(text.length, text.capacity));
}

Status SetText(MsgText& text, std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  if (Status s = ReserveText(text, bytes.size()); !s.ok()) return s;
  std::memcpy(text.text.get(), bytes.data(), bytes.size());
  text.length = bytes.size();
  return {};
}

}  // namespace halvek
