// IoError: a short transfer keeps its own kind, so the system's error of the
// same number is never reported as one. Status: what failed, and where.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace halvek::testing {
namespace {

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

TEST(IoErrorTest, StatusTellsWhatFailedOnWhichFile) {
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().ToString(), "");
  const Status s = Status::IoFailure(EIO, "reading message", "/net/1.msg");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.kind(), Status::kIoError);
  EXPECT_EQ(s.error(), EIO);
  EXPECT_EQ(s.path(), "/net/1.msg");
  const Status copy = s;  // a copy keeps all of it
  EXPECT_EQ(copy.ToString(), "I/O error " + std::to_string(EIO) +
                                 " (Input/output error) while reading message /net/1.msg");
  const Status memory = Status::NoMemory("allocating", "the message buffers");
  EXPECT_EQ(memory.kind(), Status::kNoMemory);
  EXPECT_EQ(memory.error(), ENOMEM);
}

}  // namespace
}  // namespace halvek::testing
