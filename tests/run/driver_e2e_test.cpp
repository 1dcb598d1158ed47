// The run driver through the real binary: switches, screens, busy marker,
// netmail directory, the walk, carbon-copy conversion and exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/node.h"

namespace halvek::testing {
namespace {

const std::string kSeparator = " " + std::string(74, '\xC4') + "\n";
const std::string kHeader = "\n" + kSeparator + "   Halvek V0.93\xE1\n" + kSeparator + "\n";

std::string Msg(const std::string& to = "Sysop") {
  MsgSpec spec;
  spec.to = to;
  spec.text = "\x01INTL 2:240/5 2:240/7\rHello\r";
  return MakeMessage(spec);
}

// The help screen needs no configuration: it is what a new user asks for
// first.
TEST(DriverTest, HelpScreenForEveryHelpSwitch) {
  TempNode node;
  for (const char* arg : {"?", "/?", "-?", "-h", "--help"}) {
    RunResult r = node.Run({arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.out, kHeader +
                         "\n   Switches:\n\n"
                         "      /C or -C  Renumber Mails only\n"
                         "      /R or -R  Renumber Mails only (also /r, -r)\n\n"
                         " -n, --dry-run  Show what a run would do, change nothing\n\n"
                         "       --check  Check HALVEK.CFG and ROUTE.HV, list the rules\n\n"
                         " -V, --version  Show the version\n\n"
                         "       ? or /?  Help (this Screen)\n"
                         "    -h, --help  Help (this Screen), also -?\n\n\n")
        << arg;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TempNode::List(node.prog()), std::vector<std::string>{"halvek2"});
  }
}

// Without HALVEK_DIR and without HALVEK.CFG beside the program, the
// configuration is looked for in the installed layout (of the node's root,
// where its program lies in bin/); the error names every place looked at.
TEST(DriverTest, MissingConfigurationStopsEveryKindOfRun) {
  TempNode node("halvek2", "bin");
  const std::string configDir = node.root() + "etc/halvek/";
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"-r"}, {"/C"}, {"-n"}, {"--check"}}) {
    RunResult r = node.Run(args);
    EXPECT_EQ(r.status, args == std::vector<std::string>{"--check"} ? 1 : 78);
    EXPECT_EQ(r.out, kHeader + "   Error: Could not open " + configDir + "HALVEK.CFG.\n" +
                         "          Not in " + node.prog() +
                         " either, and HALVEK_DIR is not set.\n");
    EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  }
}

TEST(DriverTest, ConfigurationFileFoundWhateverItsCase) {
  TempNode node;
  WriteFile(node.prog() + "halvek.cfg", "netdir " + node.net() + "\n");
  RunResult r = node.Run({"?"});
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
}

TEST(DriverTest, RenumberSwitchesRenumberOnly) {
  for (const char* arg : {"/r", "/R", "-r", "-R", "/C", "-C", "/c", "-c"}) {
    TempNode node;
    node.WriteConfig();
    WriteFile(node.net() + "3.MSG", Msg());
    WriteFile(node.net() + "7.MSG", Msg());
    RunResult r = node.Run({arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.out, kHeader + "\n   Renumbering directory " + node.net() + "\n") << arg;
    EXPECT_EQ(TempNode::List(node.net()), (std::vector<std::string>{"1.MSG", "2.MSG"})) << arg;
    EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
    EXPECT_FALSE(Exists(node.prog() + "ROUTE.BIN"));  // no rule tables involved
  }
}

TEST(DriverTest, SixteenBitBuildShowsRenumberPathWithoutSeparator) {
  TempNode node("halvek");
  node.WriteConfig();
  RunResult r = node.Run({"-r"});
  std::string dir = node.net().substr(0, node.net().size() - 1);
  EXPECT_EQ(r.out, kHeader + "\n   Renumbering directory " + dir + "\n");
}

TEST(DriverTest, RenumberWithoutNetdirTouchesNothing) {
  TempNode node;
  WriteFile(node.prog() + "HALVEK.CFG", "MAINAKA 2:240/5\r\n");
  RunResult r = node.Run({"-r"});
  EXPECT_EQ(r.status, 66);  // EX_NOINPUT
  EXPECT_EQ(r.out, kHeader + "\n   Error: Directory  does not exist!\n");
}

// A full run over an empty route file and two untouched messages.
TEST(DriverTest, FullRunWalksMessagesAndPrintsCounts) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("; no rules\r\n");
  WriteFile(node.net() + "1.MSG", Msg());
  WriteFile(node.net() + "2.msg", Msg());
  SetMTime(node.net() + "2.msg", 1000000000);
  std::string before = ReadFile(node.net() + "2.msg");
  for (int run = 0; run < 2; ++run) {
    RunResult r = node.Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader + "   \n \n   Finished!\n\n   2 messages scanned!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(node.net() + "2.msg"), before);
    EXPECT_EQ(MTime(node.net() + "2.msg"), 1000000000);
    EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  }
}

TEST(DriverTest, BusyMarkerPresentStopsTheRunAndTouchesNothing) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("LOGFILE run.log\r\n");
  WriteFile(node.net() + "2.MSG", Msg());
  WriteFile(node.net() + "1.MST", Msg());
  WriteFile(node.prog() + "hvbusy.1", "");  // any case counts
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 75);  // EX_TEMPFAIL
  EXPECT_EQ(r.out, kHeader + "   Error: Another copy of Halvek is currently active. Aborting...\n");
  EXPECT_TRUE(Exists(node.prog() + "hvbusy.1"));
  EXPECT_FALSE(Exists(node.prog() + "ROUTE.BIN"));
  EXPECT_FALSE(Exists(node.prog() + "run.log"));
  EXPECT_EQ(TempNode::List(node.net()), (std::vector<std::string>{"1.MST", "2.MSG"}));
}

TEST(DriverTest, ReadOnlyBusyMarkerOfTheRunIsRemoved) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("");
  WriteFile(node.net() + "2.MSG", Msg());
  ASSERT_EQ(node.Run().status, 0);
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  EXPECT_EQ(node.Run().status, 0);  // the marker does not outlive a run
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
}

TEST(DriverTest, MissingOrEmptyNetmailDirectory) {
  struct Case {
    std::string config;
    std::string shown;
  };
  TempNode node;
  std::string upper = node.root();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Case& c : {Case{"NETDIR " + node.root() + "nowhere\\\r\n", upper + "NOWHERE"},
                        Case{"NETDIR \r\nMAINAKA 2:240/5\r\n", ""},
                        Case{"MAINAKA 2:240/5\r\n", ""}}) {
    WriteFile(node.prog() + "HALVEK.CFG", c.config);
    node.WriteRoute("LOGFILE run.log\r\n");
    RunResult r = node.Run();
    EXPECT_EQ(r.status, 66);  // EX_NOINPUT
    EXPECT_EQ(r.out, kHeader + "   Error: Directory " + c.shown + " does not exist!\n");
    EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
    std::string log = ReadFile(node.prog() + "run.log");
    EXPECT_NE(log.find(" Error: Directory " + c.shown + " does not exist!\n+ "), std::string::npos)
        << log;
    EXPECT_NE(log.find("end, Halvek 0.93\xE1\n"), std::string::npos) << log;
    std::remove((node.prog() + "run.log").c_str());
  }
}

TEST(DriverTest, NetmailDirectoryFoundWhateverTheCaseOfItsPath) {
  TempNode node;
  // NETDIR names the directory in lower case; it is shown upper-cased and
  // found on disk as it is spelled there.
  std::string mixed = node.root() + "NetMail2";
  std::filesystem::create_directory(mixed);
  WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + node.root() + "netmail2\r\n");
  node.WriteRoute("");
  WriteFile(mixed + "/2.MSG", Msg());
  RunResult r = node.Run();
  EXPECT_NE(r.out.find("   1 messages scanned!"), std::string::npos) << r.out;
}

TEST(DriverTest, NoMessagesIsReportedLoggedAndTheRunEnds) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("LOGFILE run.log\r\n");
  WriteFile(node.net() + "2.MST", Msg());
  RunResult r = node.Run({}, "2026-12-16 10:00:00");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeader + "   Error: No *.MSG-file found!\n   \n \n   Finished!\n\n"
                             "   0 messages scanned!\n");
  EXPECT_EQ(TempNode::List(node.net()), (std::vector<std::string>{"1.msg"}));
  EXPECT_EQ(ReadFile(node.prog() + "run.log"),
            "Halvek V0.93\xE1 Log-File.\n"
            "\n"
            "+ 16 Dec 10:00:00 begin, Halvek V0.93\xE1\n"
            "! 16 Dec 10:00:00 Error: No *.MSG-file found!\n"
            "= 16 Dec 10:00:00  messages NO renumbered!\n"
            "= 16 Dec 10:00:00 0 messages scanned!\n"
            "+ 16 Dec 10:00:00 end, Halvek 0.93\xE1\n");
}

TEST(DriverTest, CarbonCopyFilesTakeTheLowestFreeNumbers) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("");
  for (const char* name : {"1.MSG", "2.msg", "4.MSG", "6.Msg"}) WriteFile(node.net() + name, Msg());
  WriteFile(node.net() + "1.mst", "copy a");
  WriteFile(node.net() + "2.MST", "copy b");
  WriteFile(node.net() + "7.mSt", "copy c");
  WriteFile(node.net() + "notes.txt", "other");
  ASSERT_EQ(node.Run().status, 0);
  EXPECT_EQ(TempNode::List(node.net()),
            (std::vector<std::string>{"1.MSG", "2.msg", "3.msg", "4.MSG", "5.msg", "6.Msg",
                                      "7.msg", "notes.txt"}));
  EXPECT_EQ(ReadFile(node.net() + "3.msg"), "copy a");
  EXPECT_EQ(ReadFile(node.net() + "5.msg"), "copy b");
  EXPECT_EQ(ReadFile(node.net() + "7.msg"), "copy c");
}

TEST(DriverTest, TemporaryFilesOfAKilledRunAreRemoved) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("");
  WriteFile(node.net() + "2.MSG", Msg());
  WriteFile(node.net() + ".hvtmp-123-0", "half a message");
  WriteFile(node.prog() + ".hvtmp-123-1", "half a table");
  ASSERT_EQ(node.Run().status, 0);
  EXPECT_FALSE(Exists(node.net() + ".hvtmp-123-0"));
  EXPECT_FALSE(Exists(node.prog() + ".hvtmp-123-1"));
  EXPECT_TRUE(Exists(node.net() + "2.MSG"));
}

TEST(DriverTest, FatalIoErrorExitsWithErrnoAndLeavesTheMarker) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("");
  WriteFile(node.net() + "2.MSG", Msg());
  WriteFile(node.net() + "1.MST", "copy");
  // An immutable copy file cannot be renamed: EPERM (1).
  if (std::system(("chattr +i " + node.net() + "1.MST 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available here";
  RunResult r = node.Run();
  std::system(("chattr -i " + node.net() + "1.MST").c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fatal I/O error 1 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1.MST"), std::string::npos) << r.err;
  EXPECT_TRUE(Exists(node.prog() + "HVBUSY.1"));
  // The next run refuses to start until the sysop removes the marker.
  RunResult again = node.Run();
  EXPECT_EQ(again.status, 75);
  EXPECT_NE(again.out.find("Another copy of Halvek"), std::string::npos);
  std::remove((node.prog() + "HVBUSY.1").c_str());
  EXPECT_EQ(node.Run().status, 0);
  EXPECT_EQ(TempNode::List(node.net()), (std::vector<std::string>{"1.msg", "2.MSG"}));
}

}  // namespace
}  // namespace halvek::testing
