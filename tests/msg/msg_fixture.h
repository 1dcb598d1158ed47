// Helpers for tests of the message text: a temporary directory, a text
// loaded as ReadMessage leaves it, and the text buffer's invariant.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "msg/message.h"

namespace halvek::testing {

// A directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends in '/'
  std::vector<std::string> Names() const;            // sorted

 private:
  std::string path_;
};

// Puts `raw` into the text as ReadMessage leaves the text of a file that
// holds `raw` after a longer text: up to its first NUL, and behind it, up to
// the buffer's end, control lines that are no part of the text.
void LoadRaw(MsgText& text, std::string_view raw);

// The text is its `length` bytes, within the buffer, and holds no NUL.
::testing::AssertionResult KeepsInvariant(const MsgText& text);

}  // namespace halvek::testing
