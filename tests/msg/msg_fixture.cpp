#include "msg/msg_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/env.h"
#include "support/node.h"

namespace halvek::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  char tmpl[] = "/tmp/halvek-msg-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(tmpl) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void LoadRaw(MsgText& text, std::string_view raw) {
  ClearText(text);
  EXPECT_TRUE(SetText(text, raw).ok());
}

::testing::AssertionResult KeepsInvariant(const MsgText& text) {
  const char* p = text.text.get();
  if (text.length > text.capacity)
    return ::testing::AssertionFailure() << "length " << text.length << " beyond the buffer";
  if (std::memchr(p, 0, text.length) != nullptr)
    return ::testing::AssertionFailure() << "a NUL inside the " << text.length << " text bytes";
  for (size_t i = text.length; i < text.capacity; ++i)
    if (p[i] != 0)
      return ::testing::AssertionFailure()
             << "byte " << i << " behind the text (length " << text.length << ") is not 0";
  return ::testing::AssertionSuccess();
}

}  // namespace halvek::testing
