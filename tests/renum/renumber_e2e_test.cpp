// Renumbering through the real programs: the switch, MSGRENUM at the end of
// a full run, and the limits of the two builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/node.h"

namespace halvek::testing {
namespace {

using Names = std::vector<std::string>;

constexpr char kToday[] = "2026-12-16 12:00:00";
constexpr int64_t kTodaySeconds = 1797422400;  // 2026-12-16 12:00:00 UTC
constexpr int64_t kDay = 86400;

std::string Msg(const std::string& to, const std::string& text = "") {
  MsgSpec spec;
  spec.to = to;
  spec.text = "\x01INTL 2:240/5 2:240/7\r" + text + "Hi\r";
  return MakeMessage(spec);
}

TEST(RenumberE2ETest, SwitchThinsOutOldMessagesAndKeepsEverything) {
  TempNode node;
  node.WriteConfig();
  // 1.MSG, then 150 messages 2..151: the 30 lowest are three days old.
  WriteFile(node.net() + "1.MSG", Msg("Highwater"));
  for (int n = 2; n <= 151; ++n) {
    std::string path = node.net() + std::to_string(n) + ".msg";
    // Appended, not "N" + std::to_string(n): GCC 12 at -O3 takes the insert
    // at the front of that for an overlapping memcpy (a false -Wrestrict).
    std::string to = "N";
    to += std::to_string(n);
    WriteFile(path, Msg(to));
    SetMTime(path, n <= 31 ? kTodaySeconds - 3 * kDay : kTodaySeconds - 3600);
  }
  // Names that are no message number in range, and a number written twice.
  WriteFile(node.net() + "notes.msg", "x");
  WriteFile(node.net() + "2001.msg", Msg("Beyond the 16-bit table"));
  ASSERT_EQ(node.Run({"-r"}, kToday).status, 0);
  // The cut-off lies at the newest old message (31): 2..30 are deleted, 31..151
  // become 2..122, and 2001 comes behind them in halvek2.
  Names names = TempNode::List(node.net());
  EXPECT_EQ(names.size(), 1u + 121 + 1 + 1);
  EXPECT_EQ(ReadFile(node.net() + "1.MSG"), Msg("Highwater"));
  EXPECT_EQ(ReadFile(node.net() + "2.msg"), Msg("N31"));
  EXPECT_EQ(ReadFile(node.net() + "122.msg"), Msg("N151"));
  EXPECT_EQ(ReadFile(node.net() + "123.msg"), Msg("Beyond the 16-bit table"));
  EXPECT_TRUE(Exists(node.net() + "notes.msg"));
}

TEST(RenumberE2ETest, SixteenBitBuildLeavesNumbersAbove2000Alone) {
  TempNode node("halvek");
  node.WriteConfig();
  for (const char* name : {"3.MSG", "2001.MSG", "07.MSG", "9.msg", "9.MSG"})
    WriteFile(node.net() + name, Msg(name));
  ASSERT_EQ(node.Run({"/R"}, kToday).status, 0);
  // Without 1.MSG the messages still go to 2 and on; 07.MSG is renamed
  // under the name it was found by; the two files of number 9 stay where
  // they are, and nothing is overwritten.
  EXPECT_EQ(TempNode::List(node.net()), (Names{"2.MSG", "2001.MSG", "3.MSG", "9.MSG", "9.msg"}));
  EXPECT_EQ(ReadFile(node.net() + "2.MSG"), Msg("3.MSG"));
  EXPECT_EQ(ReadFile(node.net() + "3.MSG"), Msg("07.MSG"));
  EXPECT_EQ(ReadFile(node.net() + "9.msg"), Msg("9.msg"));
}

// With the tosser's lock too, where the messages to change are read again
// after the whole directory: the last message of the search decides.
TEST(RenumberE2ETest, FullRunRenumbersWhenTheLastMessageWasProcessed) {
  struct Case {
    const char* name;
    bool lastCarriesVia;
    Names after;
    const char* logLine;
  };
  for (const bool lock : {false, true})
    for (const Case& c :
         {Case{"last processed", false, Names{"2.msg", "3.msg", "4.msg", "5.msg"},
               " messages renumbered!"},
          Case{"last carries the Via line", true, Names{"4.msg", "6.msg", "7.msg", "8.msg"},
               " messages NO renumbered!"}}) {
      SCOPED_TRACE(std::string(c.name) + (lock ? ", with the tosser's lock" : ""));
      TempNode node;
      node.WriteConfig(std::string("MSGRENUM YES\r\n") +
                       (lock ? "TOSSERLOCK BUSY " + node.root() + "tosser.busy\r\n" : ""));
      node.WriteRoute("LOGFILE run.log\r\nCC *@* Sysop@*:*/*.* Archive@2:240/5.1\r\n");
      WriteFile(node.net() + "4.msg", Msg("Sysop"));
      WriteFile(node.net() + "6.msg", Msg("Other"));
      WriteFile(node.net() + "7.msg",
                Msg("Other", c.lastCarriesVia ? "\x01Via 2:240/5 Halvek V0.93\xE1\r" : ""));
      RunResult r = node.Run({}, kToday);
      ASSERT_EQ(r.status, 0);
      // The copy of 4.msg is converted after the renumbering, behind the
      // messages; without renumbering it still goes above the highest
      // message, never into a gap.
      EXPECT_EQ(TempNode::List(node.net()), c.after);
      std::string log = ReadFile(node.prog() + "run.log");
      EXPECT_NE(log.find(std::string("= 16 Dec 12:00:00 ") + c.logLine + "\n"), std::string::npos)
          << log;
      EXPECT_EQ(r.out.find("Renumbering directory") != std::string::npos, !c.lastCarriesVia);
    }
}

// A renumbering left out is logged only where MSGRENUM asks for one; a
// node that never renumbers gets no line about it.
TEST(RenumberE2ETest, RenumberingLeftOutIsLoggedOnlyWithMsgrenum) {
  struct Case {
    const char* config;
    const char* logged;  // the renumbering's line, or nothing
  };
  for (const Case& c : {Case{"MSGRENUM YES\r\n", "= 16 Dec 12:00:00  messages NO renumbered!\n"},
                        Case{"MSGRENUM NO\r\n", ""}, Case{"", ""}}) {
    SCOPED_TRACE(c.config);
    TempNode node;
    node.WriteConfig(c.config);
    node.WriteRoute("LOGFILE run.log\r\n");
    // The last message of the run carries the Via line: nothing is
    // renumbered.
    WriteFile(node.net() + "2.msg", Msg("Other", "\x01Via 2:240/5 Halvek V0.93\xE1\r"));
    ASSERT_EQ(node.Run({}, kToday).status, 0);
    EXPECT_EQ(ReadFile(node.prog() + "run.log"),
              std::string("Halvek V0.93\xE1 Log-File.\n"
                          "\n"
                          "+ 16 Dec 12:00:00 begin, Halvek V0.93\xE1\n") +
                  c.logged +
                  "= 16 Dec 12:00:00 1 messages scanned!\n"
                  "+ 16 Dec 12:00:00 end, Halvek 0.93\xE1\n");
  }
}

}  // namespace
}  // namespace halvek::testing
