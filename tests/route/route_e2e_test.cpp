// The route file and ROUTE.BIN through the real programs: TODO in a run that
// loads, the error paths of a run, and one program loading the other's table.
#include <gtest/gtest.h>

#include <string>

#include "support/node.h"

namespace halvek::testing {
namespace {

// The screen's header as the C locale of the tests shows it, in ASCII.
const std::string kSeparator = " " + std::string(74, '-') + "\n";
const std::string kHeader = "\n" + kSeparator + "   Halvek V0.93ss\n" + kSeparator + "\n";

std::string MessageTo(const std::string& to) {
  MsgSpec spec;
  spec.to = to;
  spec.text = "\x01INTL 2:240/5 2:240/7\rHello\r";
  return MakeMessage(spec);
}

TEST(RouteRunTest, TodoAlsoOrdersTheRunThatLoadsRouteBin) {
  // KILL before IN: a message to Robot is deleted. In the default order IOFCK
  // it would be readdressed to Sysop first and kept.
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("TODO KI\r\nIN Robot@* Sysop@2:240/5\r\nKILL *@* Robot@*\r\n");
  WriteFile(node.net() + "1.MSG", MessageTo("Robot"));
  WriteFile(node.net() + "2.MSG", MessageTo("Someone"));
  ASSERT_EQ(node.Run().status, 0);
  EXPECT_FALSE(Exists(node.net() + "1.MSG"));
  const std::string bin = ReadFile(node.prog() + "ROUTE.BIN");
  const int64_t binTime = MTime(node.prog() + "ROUTE.BIN");

  // The next run loads ROUTE.BIN: the route file is older and says otherwise.
  node.WriteRoute("IN Robot@* Sysop@2:240/5\r\nKILL *@* Robot@*\r\n");
  SetMTime(node.prog() + "ROUTE.HV", binTime - 10);
  WriteFile(node.net() + "3.MSG", MessageTo("Robot"));
  ASSERT_EQ(node.Run().status, 0);
  EXPECT_FALSE(Exists(node.net() + "3.MSG"));
  EXPECT_EQ(ReadFile(node.prog() + "ROUTE.BIN"), bin);
  EXPECT_EQ(MTime(node.prog() + "ROUTE.BIN"), binTime);
}

TEST(RouteRunTest, InvalidEntryEndsTheRunBeforeAnyMessage) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("LOGFILE run.log\r\n\r\nIN Sysop@2:240/5\r\n");
  WriteFile(node.prog() + "ROUTE.BIN", "old");
  SetMTime(node.prog() + "ROUTE.BIN", 1000000000);
  const std::string message = MessageTo("Sysop");
  WriteFile(node.net() + "1.MSG", message);
  RunResult r = node.Run({}, "2026-12-16 10:00:00");
  EXPECT_EQ(r.status, 78);  // EX_CONFIG
  EXPECT_EQ(r.out, kHeader +
                       "  Error reading routefile: Line 3, invalid IN-entry\n"
                       "   Field 2 is missing: a name@address was expected\n"
                       "  Aborting...\n\n");
  EXPECT_EQ(ReadFile(node.prog() + "run.log"),
            "Halvek V0.93\xE1 Log-File.\n"
            "\n"
            "+ 16 Dec 10:00:00 begin, Halvek V0.93\xE1\n"
            "! 16 Dec 10:00:00 Error reading routefile: Line 3, invalid IN-entry\n"
            "! 16 Dec 10:00:00 Field 2 is missing: a name@address was expected\n"
            "+ 16 Dec 10:00:00 end, Halvek 0.93\xE1\n");
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  EXPECT_EQ(ReadFile(node.prog() + "ROUTE.BIN"), "old");
  EXPECT_EQ(ReadFile(node.net() + "1.MSG"), message);
}

TEST(RouteRunTest, MissingRouteFileEvenWithRouteBin) {
  for (bool withBin : {false, true}) {
    TempNode node;
    node.WriteConfig();
    if (withBin) WriteFile(node.prog() + "ROUTE.BIN", std::string(267, '\0'));
    WriteFile(node.net() + "1.MSG", MessageTo("Sysop"));
    RunResult r = node.Run();
    EXPECT_EQ(r.status, 78);
    EXPECT_EQ(r.out, kHeader + "   Error: Could not open " + node.prog() + "ROUTE.HV.\n");
    EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  }
}

TEST(RouteRunTest, EachProgramLoadsTheRouteBinOfTheOther) {
  for (const auto& [writer, reader] : {std::pair{"halvek", "halvek2"}, {"halvek2", "halvek"}}) {
    SCOPED_TRACE(std::string(writer) + " writes, " + reader + " loads");
    TempNode first(writer);
    first.WriteConfig();
    first.WriteRoute("KILL *@* Robot@*\r\n");
    WriteFile(first.net() + "1.MSG", MessageTo("Robot"));
    ASSERT_EQ(first.Run().status, 0);
    ASSERT_FALSE(Exists(first.net() + "1.MSG"));

    // The reader's route file holds no rule and is older than the table.
    TempNode second(reader);
    second.WriteConfig();
    second.WriteRoute("");
    SetMTime(second.prog() + "ROUTE.HV", 1000000000);
    WriteFile(second.prog() + "ROUTE.BIN", ReadFile(first.prog() + "ROUTE.BIN"));
    WriteFile(second.net() + "1.MSG", MessageTo("Robot"));
    ASSERT_EQ(second.Run().status, 0);
    EXPECT_FALSE(Exists(second.net() + "1.MSG"));
  }
}

}  // namespace
}  // namespace halvek::testing
