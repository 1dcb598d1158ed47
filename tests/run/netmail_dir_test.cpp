// What NETDIR names: a directory, a JAM base, or nothing; and a failure to
// look, which is no answer.
#include "run/netmail_dir.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/memory_env.h"

namespace halvek::testing {
namespace {

// Fails every look at a base's .jhr with `error`.
class JhrFailingEnv final : public MemoryEnv {
 public:
  IoError Stat(const std::string& path, FileInfo* info) override {
    if (error != 0 && path.size() > 4 && path.substr(path.size() - 4) == ".jhr") return error;
    return MemoryEnv::Stat(path, info);
  }
  int error = 0;
};

TEST(NetmailDirTest, ABaseOrADirectoryOrTheErrorThatHidIt) {
  JhrFailingEnv env;
  env.MakeDir("/spool/mail");
  env.PutFile("/spool/netmail.jhr", "");

  NetmailDirectory dir = ResolveNetmailDirectory(env, "/spool/mail");
  EXPECT_FALSE(dir.jam());
  EXPECT_FALSE(dir.error);
  dir = ResolveNetmailDirectory(env, "/spool/netmail");
  EXPECT_TRUE(dir.jam());
  EXPECT_EQ(dir.jamDir, "/spool/");
  EXPECT_EQ(dir.jamName, "netmail");
  dir = ResolveNetmailDirectory(env, "/spool/nothing");
  EXPECT_FALSE(dir.jam());
  EXPECT_FALSE(dir.error);

  // A base that cannot be looked at is neither a base nor a missing
  // directory: the error is kept for the report.
  env.error = EIO;
  dir = ResolveNetmailDirectory(env, "/spool/netmail");
  EXPECT_FALSE(dir.jam());
  EXPECT_EQ(dir.error, EIO);
  env.error = ENOENT;
  dir = ResolveNetmailDirectory(env, "/spool/netmail");
  EXPECT_FALSE(dir.error);
}

}  // namespace
}  // namespace halvek::testing
