// Renumbering a real directory: which messages are deleted, which number
// each kept one ends up with, and the console line of each build.
#include "renum/renumber.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/status.h"
#include "support/fakes.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using testing::FixedClock;

// Local time stamps relative to the clock's day: one day old is new, two
// days old is old enough to be deleted.
time_t DaysBefore(int days) {
  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 15 - days;
  tm.tm_hour = 10;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

struct File {
  std::string name;
  bool old = false;
  bool dir = false;  // a directory of that name, not a message
};

using Listing = std::map<std::string, std::string>;  // name -> contents ("<dir>")

// Files first..last named "<n><ext>", each holding its own name.
std::vector<File> Msgs(int first, int last, bool old, const std::string& ext = ".MSG") {
  std::vector<File> v;
  for (int n = first; n <= last; ++n) v.push_back({std::to_string(n) + ext, old});
  return v;
}

std::vector<File> operator+(std::vector<File> a, const std::vector<File>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// first..last moved to to.., or left as they are when to == first.
Listing Moved(int first, int last, int to, const std::string& ext = ".MSG") {
  Listing l;
  for (int n = first; n <= last; ++n)
    l[std::to_string(to + n - first) + ext] = std::to_string(n) + ext;
  return l;
}

Listing operator+(Listing a, const Listing& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Replaces the file `from` of `files` by one named `to` of the same age.
std::vector<File> Renamed(std::vector<File> files, const std::string& from, const std::string& to) {
  for (File& f : files)
    if (f.name == from) f.name = to;
  return files;
}

class RenumberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/renum-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override {
    if (out_ != nullptr) std::fclose(out_);
    fs::remove_all(tmp_);
  }

  // A fresh directory under the temporary one, holding `files`.
  std::string MakeDir(const std::string& name, const std::vector<File>& files) {
    std::string dir = tmp_ + "/" + name;
    fs::create_directories(dir);
    for (const File& f : files) {
      std::string path = dir + "/" + f.name;
      if (f.dir) {
        fs::create_directory(path);
        continue;
      }
      std::ofstream(path) << f.name;
      struct timespec ts[2] = {{0, UTIME_OMIT}, {DaysBefore(f.old ? 2 : 1), 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
    }
    return dir;
  }

  static Listing List(const std::string& dir) {
    Listing l;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename();
      if (e.is_directory()) {
        l[name] = "<dir>";
      } else {
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        l[name] = s.str();
      }
    }
    return l;
  }

  // Renumbers `dir` with the real file system; returns the error number of
  // the failure that ended it, or -1 when the renumbering ended normally.
  int Renumber(const std::string& dir, BuildProfile profile, Env* env = DefaultEnv()) {
    ScreenConsole console(out_, ConsoleOptions{});
    const Status s = RenumberDirectory(*env, console, clock_, profile, dir, ResolvePath(*env, dir));
    console.Flush();
    return s.ok() ? -1 : s.error().number();
  }

  // Everything written to the console so far.
  std::string Output() {
    std::fflush(out_);
    std::rewind(out_);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) s.append(buf, n);
    return s;
  }

  std::string tmp_;
  std::FILE* out_ = nullptr;
  FixedClock clock_{DateTime{2024, 6, 15, 12, 0, 0}};
};

struct Case {
  const char* title;
  BuildProfile profile;
  std::vector<File> files;
  Listing after;
};

TEST_F(RenumberTest, DeletesOldMessagesAndClosesGaps) {
  const std::vector<File> oldWith1 = Msgs(1, 151, true);
  const Case cases[] = {
      // Number 1 is never given, with or without 1.MSG: a tosser keeps its
      // high-water mark there.
      {"gaps closed from 2 without 1.MSG", kProfile32,
       Msgs(3, 3, false) + Msgs(7, 7, false) + Msgs(9, 9, false),
       Listing{{"2.MSG", "3.MSG"}, {"3.MSG", "7.MSG"}, {"4.MSG", "9.MSG"}}},
      {"1.MSG kept, the others follow it", kProfile32,
       Msgs(1, 1, true) + Msgs(3, 3, false) + Msgs(7, 7, false) + Msgs(9, 9, false),
       Listing{{"1.MSG", "1.MSG"}, {"2.MSG", "3.MSG"}, {"3.MSG", "7.MSG"}, {"4.MSG", "9.MSG"}}},
      {"50 new messages beside 1.MSG stay", kProfile16, Msgs(1, 51, false), Moved(1, 51, 1)},
      {"150 old messages beside 1.MSG: 99 stay", kProfile16, oldWith1,
       Moved(1, 1, 1) + Moved(53, 151, 2)},
      {"150 new messages from 2 without 1.MSG stay", kProfile32, Msgs(2, 151, false),
       Moved(2, 151, 2)},
      {"cut-off at the newest old message", kProfile16, Msgs(2, 31, true) + Msgs(32, 151, false),
       Moved(31, 151, 2)},
      {"case of each name kept", kProfile32,
       std::vector<File>{{"2.msg"}, {"5.MSG"}, {"9.Msg"}, {"12.mSg"}},
       Listing{{"2.msg", "2.msg"}, {"3.MSG", "5.MSG"}, {"4.Msg", "9.Msg"}, {"5.mSg", "12.mSg"}}},
      {"leading zeros deleted and renamed under the name found", kProfile16,
       Renamed(Renamed(Renamed(oldWith1, "2.MSG", "02.msg"), "53.MSG", "053.MSG"), "60.MSG",
               "0060.msg"),
       Moved(1, 1, 1) + Moved(54, 59, 3) + Moved(61, 151, 10) +
           Listing{{"2.MSG", "053.MSG"}, {"9.msg", "0060.msg"}}},
      {"01.MSG is 1.MSG", kProfile32, std::vector<File>{{"01.MSG"}, {"3.msg"}},
       Listing{{"01.MSG", "01.MSG"}, {"2.msg", "3.msg"}}},
      {"zeros however many", kProfile32, std::vector<File>{{"0000000000007.msg"}, {"3.msg"}},
       Listing{{"2.msg", "3.msg"}, {"3.msg", "0000000000007.msg"}}},
      // Twins stay where they are; the renumbering goes on around them
      // without moving any message past them.
      {"two files of one number left alone", kProfile32,
       std::vector<File>{
           {"3.msg"}, {"5.msg"}, {"5.MSG"}, {"07.MSG"}, {"7.msg"}, {"9.msg"}, {"12.msg"}},
       Listing{{"2.msg", "3.msg"},
               {"5.msg", "5.msg"},
               {"5.MSG", "5.MSG"},
               {"07.MSG", "07.MSG"},
               {"7.msg", "7.msg"},
               {"8.msg", "9.msg"},
               {"9.msg", "12.msg"}}},
      {"old twins below the cut-off kept, later messages stay above them", kProfile16,
       oldWith1 + std::vector<File>{{"10.msg", true}},
       Moved(1, 1, 1) + Moved(10, 10, 10) + Listing{{"10.msg", "10.msg"}} + Moved(53, 151, 11)},
      {"names that are no message number left alone", kProfile16,
       std::vector<File>{{"1.msg", false, true},
                         {"abc.msg"},
                         {"0.MSG"},
                         {"1.5.msg"},
                         {".msg"},
                         {"3.MSG.bak"},
                         {"4.MSG"},
                         {"6.msg"}},
       Listing{{"1.msg", "<dir>"},
               {"abc.msg", "abc.msg"},
               {"0.MSG", "0.MSG"},
               {"1.5.msg", "1.5.msg"},
               {".msg", ".msg"},
               {"3.MSG.bak", "3.MSG.bak"},
               {"2.MSG", "4.MSG"},
               {"3.msg", "6.msg"}}},
      {"halvek leaves numbers above 2000 alone", kProfile16,
       Msgs(1, 1, false) + Msgs(2001, 2001, false) + Msgs(10241, 10241, false),
       Moved(1, 1, 1) + Moved(2001, 2001, 2001) + Moved(10241, 10241, 10241)},
      {"halvek2 renumbers up to 10240", kProfile32,
       Msgs(1, 1, false) + Msgs(2001, 2001, false) + Msgs(10240, 10240, false) +
           Msgs(10241, 10241, false),
       Moved(1, 1, 1) + Listing{{"2.MSG", "2001.MSG"}, {"3.MSG", "10240.MSG"}} +
           Moved(10241, 10241, 10241)},
      {"empty directory", kProfile32, {}, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string dir = MakeDir("case" + std::to_string(i++), c.files);
    EXPECT_EQ(Renumber(dir, c.profile), -1);
    EXPECT_EQ(List(dir), c.after);
  }
}

TEST_F(RenumberTest, ShowsThePathAsEachBuildDoes) {
  char cwdBuf[PATH_MAX];
  ASSERT_NE(getcwd(cwdBuf, sizeof cwdBuf), nullptr);
  const std::string cwd = cwdBuf;
  // The temporary directory written relative to the current directory.
  std::string up;
  for (char c : cwd)
    if (c == '/') up += "../";
  const std::string relative = up + tmp_.substr(1);

  struct {
    BuildProfile profile;
    std::string argument;
    std::string shown;
  } cases[] = {
      {kProfile32, tmp_ + "/NETMAIL", tmp_ + "/NETMAIL/"},
      {kProfile32, tmp_ + "/NetMail/", tmp_ + "/NetMail/"},
      {kProfile16, tmp_ + "/NETMAIL/", tmp_ + "/NETMAIL"},
      {kProfile16, relative + "/./netmail/..//NetMail", tmp_ + "/NetMail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    fs::remove_all(tmp_ + "/netmail");
    std::string dir = MakeDir("netmail", {{"5.msg"}});
    std::rewind(out_);
    ASSERT_EQ(ftruncate(fileno(out_), 0), 0);
    EXPECT_EQ(Renumber(c.argument, c.profile), -1);
    EXPECT_EQ(Output(), "   Renumbering directory " + c.shown + "\n");
    EXPECT_EQ(List(dir), (Listing{{"2.msg", "5.msg"}}));
  }
  ASSERT_NE(getcwd(cwdBuf, sizeof cwdBuf), nullptr);
  EXPECT_EQ(cwdBuf, cwd);
}

// Passes every call on to the real file system, except that the `failAt`-th
// call of the chosen kind fails with `err`. Renumbering renames and deletes
// by name in the directory it holds open.
class FailingEnv final : public EnvWrapper {
 public:
  enum Op { kDelete, kRename };
  FailingEnv(Op op, int failAt, int err)
      : EnvWrapper(*DefaultEnv()), op_(op), failAt_(failAt), err_(err) {}

  IoError OpenDir(const std::string& path, Dir* dir) override {
    IoError err = EnvWrapper::OpenDir(path, dir);
    openedWithHandle = openedWithHandle || (!err && dir->open());
    return err;
  }
  IoError RenameNoReplaceIn(const Dir& d, std::string_view f, std::string_view t) override {
    return Fails(kRename) ? err_ : EnvWrapper::RenameNoReplaceIn(d, f, t);
  }
  IoError DeleteIn(const Dir& d, std::string_view name) override {
    return Fails(kDelete) ? err_ : EnvWrapper::DeleteIn(d, name);
  }

  // The directory was held open by the system's handle, as in a real run.
  bool openedWithHandle = false;

 private:
  bool Fails(Op op) { return op == op_ && ++calls_ == failAt_; }
  Op op_;
  int failAt_;
  int err_;
  int calls_ = 0;
};

TEST_F(RenumberTest, FailedFileOperationIsFatalAndKeepsWhatWasDone) {
  // 1.MSG, 2..52 old (deleted), 53..151 renumbered to 2..100.
  const std::vector<File> files = Msgs(1, 151, true);
  struct {
    FailingEnv::Op op;
    int failAt;
    Listing after;
  } cases[] = {
      {FailingEnv::kDelete, 3, Moved(1, 1, 1) + Moved(4, 151, 4)},
      {FailingEnv::kRename, 2, Moved(1, 1, 1) + Moved(53, 53, 2) + Moved(54, 151, 54)},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    std::string dir = MakeDir("fail" + std::to_string(i++), files);
    FailingEnv env(c.op, c.failAt, EACCES);
    EXPECT_EQ(Renumber(dir, kProfile16, &env), EACCES);
    EXPECT_EQ(List(dir), c.after);
    EXPECT_TRUE(env.openedWithHandle);
  }
}

TEST_F(RenumberTest, MissingDirectoryIsFatalBeforeTheLine) {
  EXPECT_EQ(Renumber(tmp_ + "/nowhere", kProfile32), ENOENT);
  EXPECT_EQ(Output(), "");
}

}  // namespace
}  // namespace halvek
