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
  // mkdtemp writes the unique name over the six X in place, so this has to be a writable array.
  char tmpl[] = "/tmp/halvek-msg-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::string(tmpl) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code passed in, a file that cannot be removed does not throw out of the
  // destructor; the failure goes unreported.
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void LoadRaw(MsgText& text, std::string_view raw) {
  // Control lines and a body without a NUL: an edit that read behind the
  // text would take them in, and a search for the first NUL would run to
  // the buffer's end.
  constexpr std::string_view kStale =
      "\x01"
      "FLAGS IMM\r\x01PID: stale\r\x01Via 9:9/9 Halvek\rstale\r";
  char* p = text.text.get();
  const size_t first = std::min(kStale.size(), text.capacity);
  std::memcpy(p, kStale.data(), first);
  for (size_t n = first; n < text.capacity; n *= 2)
    std::memcpy(p + n, p, std::min(n, text.capacity - n));
  EXPECT_TRUE(SetText(text, raw).ok());
}

::testing::AssertionResult KeepsInvariant(const MsgText& text) {
  if (text.length > text.capacity)
    return ::testing::AssertionFailure() << "length " << text.length << " beyond the buffer";
  if (std::memchr(text.text.get(), 0, text.length) != nullptr)
    return ::testing::AssertionFailure() << "a NUL inside the " << text.length << " text bytes";
  return ::testing::AssertionSuccess();
}

}  // namespace halvek::testing
