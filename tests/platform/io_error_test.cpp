// IoError: a short transfer keeps its own kind, so the system's error of the
// same number is never reported as one.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/fatal.h"

namespace halvek::testing {
namespace {

std::string reported;
void Keep(void*, std::string_view text) { reported = std::string(text); }

// The report FatalIoError gives `err` and the exit status it ends with.
std::pair<std::string, int> Fatal(IoError err) {
  reported.clear();
  SetErrorLogger(Keep, nullptr);
  int status = -1;
  try {
    FatalIoError(err, "reading message", "/net/1.msg");
  } catch (const ProgramExit& exit) {
    status = exit.status;
  }
  SetErrorLogger(nullptr, nullptr);
  return {reported, status};
}

TEST(IoErrorTest, KindsAndNumbers) {
  EXPECT_FALSE(IoError());
  EXPECT_EQ(IoError(0).kind(), IoError::kOk);
  EXPECT_EQ(IoError(ENOENT).kind(), IoError::kNotFound);
  EXPECT_EQ(IoError(EACCES).kind(), IoError::kOther);
  EXPECT_TRUE(IoError(EACCES));
  EXPECT_EQ(IoError(EACCES), EACCES);
  EXPECT_EQ(kShortRead.kind(), IoError::kShortRead);
  EXPECT_EQ(kShortWrite.kind(), IoError::kShortWrite);
  // ENETDOWN and ENETUNREACH share the numbers of a short read and write on
  // Linux, and are neither.
  EXPECT_NE(IoError(ENETDOWN), kShortRead);
  EXPECT_NE(kShortRead, ENETDOWN);
  EXPECT_NE(IoError(ENETUNREACH), kShortWrite);
}

TEST(IoErrorTest, FatalReportTellsAShortReadFromANetworkError) {
  EXPECT_EQ(Fatal(kShortRead),
            std::make_pair(std::string("Fatal I/O error 100 (short read) while reading message "
                                       "/net/1.msg"),
                           100));
  EXPECT_EQ(Fatal(kShortWrite).first,
            "Fatal I/O error 101 (short write) while reading message /net/1.msg");
  EXPECT_EQ(Fatal(IoError(ENETDOWN)),
            std::make_pair("Fatal I/O error " + std::to_string(ENETDOWN) +
                               " (Network is down) while reading message /net/1.msg",
                           ENETDOWN));
}

}  // namespace
}  // namespace halvek::testing
