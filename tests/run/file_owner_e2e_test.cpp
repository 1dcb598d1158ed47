// Who owns the files a run writes into the netmail directory: a run as root
// gives a rewritten message the owner and group it had, and a new file (a
// carbon copy) those of the directory, so that the tosser, which runs as the
// directory's owner, can still mark and remove all of them. A run as
// another user does what that user may.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "actions/action_node.h"

namespace halvek::testing {
namespace {

using Names = std::vector<std::string>;

// Numeric ids that belong to no account: nobody is created for the test.
constexpr uid_t kNetUser = 4242;
constexpr gid_t kNetGroup = 4343;
constexpr uid_t kMailUser = 4250;
constexpr gid_t kMailGroup = 4251;

struct Owner {
  uid_t uid;
  gid_t gid;
  friend bool operator==(const Owner&, const Owner&) = default;
};

std::ostream& operator<<(std::ostream& os, const Owner& o) { return os << o.uid << ":" << o.gid; }

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Owner{static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  return Owner{st.st_uid, st.st_gid};
}

void Chown(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
}

const std::string kText = "\x01INTL 2:240/5 2:240/7\rHi\r";

// A node whose netmail directory and mail belong to kNetUser, all but 4.msg,
// which the rules readdress and copy and which belongs to kMailUser. 1.msg
// holds the tosser's mark, which the run lowers under the tosser's lock,
// and the run renumbers the directory at its end.
void SetUpNode(ActionNode& node) {
  node.WriteConfig("MSGRENUM YES\r\nTOSSERLOCK BUSY " + node.root() + "tosser.busy\r\n");
  node.Route(
      "IN Sysop@2:240/5 Point&Seven@2:240/5.7\r\n"
      "CC *@* Point&Seven@2:240/5.7 Archive@2:240/1\r\n");
  node.Put("1.msg", MarkMessage(10));
  node.Put("4.msg", Message(kText));
  node.Put("6.msg", Message(kText, "Other"));
  node.Put("7.msg", Message(kText, "Other"));
  Chown(node.net(), kNetUser, kNetGroup);
  for (const char* name : {"1.msg", "6.msg", "7.msg"})
    Chown(node.net() + name, kNetUser, kNetGroup);
  Chown(node.net() + "4.msg", kMailUser, kMailGroup);
}

TEST(FileOwnerTest, ARunAsRootLeavesEveryFileItWroteToTheOwnersOfTheNetmail) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root can give a file away";
  ActionNode node;
  SetUpNode(node);
  RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.err;

  // 4.msg readdressed became 2.msg, 6 and 7 became 3 and 4, the copy 5;
  // the mark went below the changed mail.
  ASSERT_EQ(TempNode::List(node.net()), (Names{"1.msg", "2.msg", "3.msg", "4.msg", "5.msg"}));
  EXPECT_EQ(NameAt(node.Get("2.msg"), kToName), "Point Seven");
  EXPECT_EQ(NameAt(node.Get("5.msg"), kToName), "Archive");
  EXPECT_LT(Word(node.Get("1.msg"), kReplyTo), 2);

  // The rewritten message keeps its own owner; the mark message, the copy
  // and the renumbered mail are the directory's.
  EXPECT_EQ(OwnerOf(node.net() + "2.msg"), (Owner{kMailUser, kMailGroup}));
  for (const char* name : {"1.msg", "3.msg", "4.msg", "5.msg"})
    EXPECT_EQ(OwnerOf(node.net() + name), (Owner{kNetUser, kNetGroup})) << name;
}

// A user who may not give a file away rewrites a message of another owner
// as ever: the new file is the user's, with the message's group where the
// user is one of that group, and the run goes on.
TEST(FileOwnerTest, ARunAsAnotherUserGivesWhatItMayAndGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a run as another user id";
  struct Case {
    const char* groups;
    gid_t rewrittenGroup;
  };
  for (const Case& c : {Case{"4343", kNetGroup}, Case{"4343,4251", kMailGroup}}) {
    SCOPED_TRACE(c.groups);
    ActionNode node;
    SetUpNode(node);
    // The user reaches the node: everything but the netmail is its own.
    for (const std::string& path :
         {node.root(), node.prog(), node.prog() + "HALVEK.CFG", node.prog() + "ROUTE.HV"})
      Chown(path, kNetUser, kNetGroup);
    node.startThrough = {"setpriv", "--reuid=4242", "--regid=4343",
                         std::string("--groups=") + c.groups, "--"};
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(TempNode::List(node.net()), (Names{"1.msg", "2.msg", "3.msg", "4.msg", "5.msg"}));
    EXPECT_EQ(NameAt(node.Get("2.msg"), kToName), "Point Seven");
    EXPECT_EQ(OwnerOf(node.net() + "2.msg"), (Owner{kNetUser, c.rewrittenGroup}));
    for (const char* name : {"1.msg", "3.msg", "4.msg", "5.msg"})
      EXPECT_EQ(OwnerOf(node.net() + name), (Owner{kNetUser, kNetGroup})) << name;
  }
}

}  // namespace
}  // namespace halvek::testing
