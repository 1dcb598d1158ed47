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
// holds `raw`: up to its first NUL, zeros behind.
void LoadRaw(MsgText& text, std::string_view raw);

// `length` stands on the first NUL byte and every byte of the buffer behind
// it is 0.
::testing::AssertionResult KeepsInvariant(const MsgText& text);

}  // namespace halvek::testing
