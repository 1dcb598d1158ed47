// The log file: the line format, the header line of a new file, the begin
// and processing lines, and what happens without a LOGFILE entry.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "run/driver.h"
#include "run/route_fixture.h"

namespace halvek::testing {
namespace {

using inproc::InProcessRun;

// Begins every expected text below in which the log file did not exist before. A file that is
// already there gets no such line.
const std::string kLogHeader = "Halvek V0.93\xE1 Log-File.\n";

class LogTest : public ::testing::Test {
 protected:
  // SyncLog comes last because it hands the run's log the switch and path just set in the tables.
  // No file is opened here; that waits for the first line written.
  void EnableLog(const std::string& name = "ROUTE.LOG") {
    r.run.tables.header.logEnabled = 1;
    r.run.tables.header.logPath.assign(r.dir + name);
    SyncLog(r.run);
  }
  std::string Log(const std::string& name = "ROUTE.LOG") { return ReadFile(r.dir + name); }

  InProcessRun r;
};

TEST_F(LogTest, NothingWithoutLogfile) {
  r.run.tables.header.logPath.assign(r.dir + "ROUTE.LOG");  // a path, but logging off
  SyncLog(r.run);
  ASSERT_TRUE(r.run.log.Begin().ok());
  ASSERT_FALSE(LogLine(r.run, '+', "text"));
  r.run.current.fileName = "1.MSG";
  ASSERT_TRUE(LogProcessing(r.run.log, r.run.current).ok());
  EXPECT_TRUE(r.run.current.processingLogged);  // set even so
  EXPECT_FALSE(Exists(r.dir + "ROUTE.LOG"));
  EXPECT_EQ(r.env.dirSearches, 0);
}

TEST_F(LogTest, NewFileGetsItsHeaderLineThenEveryRunAppends) {
  EnableLog();
  r.clock.now = {2026, 1, 5, 9, 3, 7};
  ASSERT_TRUE(r.run.log.Begin().ok());
  EXPECT_EQ(Log(), kLogHeader + "\n+ 05 Jan 09:03:07 begin, Halvek V0.93\xE1\n");
  ASSERT_FALSE(LogLine(r.run, '+', "end, Halvek 0.93\xE1"));
  ASSERT_TRUE(r.run.log.Begin().ok());
  EXPECT_EQ(Log(), kLogHeader +
                       "\n+ 05 Jan 09:03:07 begin, Halvek V0.93\xE1\n"
                       "+ 05 Jan 09:03:07 end, Halvek 0.93\xE1\n"
                       "\n+ 05 Jan 09:03:07 begin, Halvek V0.93\xE1\n");
}

TEST_F(LogTest, LineFormat) {
  EnableLog();
  r.clock.now = {2026, 12, 7, 9, 5, 0};
  ASSERT_FALSE(LogLine(r.run, '=', "3 messages scanned!"));
  r.clock.now = {2026, 6, 30, 23, 59, 59};
  ASSERT_FALSE(LogLine(r.run, '!', ""));
  EXPECT_EQ(Log(), kLogHeader +
                       "= 07 Dec 09:05:00 3 messages scanned!\n"
                       "! 30 Jun 23:59:59 \n");
}

TEST_F(LogTest, MonthNames) {
  EnableLog();
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string expected = kLogHeader;
  for (int m = 1; m <= 12; ++m) {
    r.clock.now = {2026, m, 10, 10, 10, 10};
    ASSERT_FALSE(LogLine(r.run, '+', "x"));
    expected += std::string("+ 10 ") + names[m - 1] + " 10:10:10 x\n";
  }
  EXPECT_EQ(Log(), expected);
}

TEST_F(LogTest, LineCutTo255Characters) {
  EnableLog();
  std::string text;
  for (int i = 0; i < 250; ++i) text += static_cast<char>('a' + i % 26);
  ASSERT_FALSE(LogLine(r.run, '+', text));
  std::string line = Log().substr(kLogHeader.size());
  ASSERT_EQ(line.size(), 256u);  // 255 and the line end
  EXPECT_EQ(line.substr(18, 237), text.substr(0, 237));
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(LogTest, ProcessingLineOncePerMessage) {
  EnableLog();
  r.clock.now = {2026, 2, 1, 12, 0, 0};
  r.run.current.fileName = "12.MSG";
  ASSERT_TRUE(LogProcessing(r.run.log, r.run.current).ok());
  ASSERT_FALSE(LogLine(r.run, '+', "first action"));
  ASSERT_TRUE(LogProcessing(r.run.log, r.run.current).ok());
  ASSERT_FALSE(LogLine(r.run, '+', "second action"));
  EXPECT_EQ(Log(), kLogHeader +
                       "* 01 Feb 12:00:00    Processing 12.MSG....\n"
                       "+ 01 Feb 12:00:00 first action\n"
                       "+ 01 Feb 12:00:00 second action\n");
}

TEST_F(LogTest, ExistingFileFoundWhateverTheCaseOnce) {
  WriteFile(r.dir + "route.log", "earlier\n");
  EnableLog("ROUTE.LOG");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(LogLine(r.run, '+', "line"));
  EXPECT_EQ(Log("route.log"),
            "earlier\n+ 05 Jan 09:03:07 line\n+ 05 Jan 09:03:07 line\n+ 05 Jan 09:03:07 line\n");
  EXPECT_FALSE(Exists(r.dir + "ROUTE.LOG"));
  // The directory is searched for the first line only: for the name in
  // any case, and for temporary files a stopped run left.
  EXPECT_EQ(r.env.dirSearches, 2);
}

TEST_F(LogTest, FileThatCannotBeWrittenIsFatal) {
  EnableLog("no/such/dir/ROUTE.LOG");
  EXPECT_EQ(LogLine(r.run, '+', "x").status(), ENOENT);
}

}  // namespace
}  // namespace halvek::testing
