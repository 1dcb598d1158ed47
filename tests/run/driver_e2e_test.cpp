// The run driver through the real binary: switches, screens, busy marker,
// netmail directory, the walk, carbon-copy conversion and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/node.h"

namespace halvek::testing {
namespace {

// The screen's header as the C locale of the tests shows it, in ASCII.
const std::string kSeparator = " " + std::string(74, '-') + "\n";
const std::string kHeader = "\n" + kSeparator + "   Halvek V0.93ss\n" + kSeparator + "\n";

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
                         "   (no switch)  Route the netmail directory (NETDIR) by ROUTE.HV\n\n"
                         "      /R or -R  Renumber Mails only (also /r, -r, /C, -C, /c, -c)\n\n"
                         " -n, --dry-run  Show what a run would do, change nothing\n\n"
                         "       --check  Check HALVEK.CFG and ROUTE.HV, list the rules\n\n"
                         "      --forget  FILE...: let the next run route these messages again\n\n"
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
    EXPECT_EQ(TempNode::List(node.net()), (std::vector<std::string>{"2.MSG", "3.MSG"})) << arg;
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
  WriteFile(node.net() + "3.MSG", Msg());
  RunResult r = node.Run({"-r"});
  EXPECT_EQ(r.status, 78);  // EX_CONFIG
  EXPECT_EQ(r.out,
            kHeader + "   Error: No NETDIR in HALVEK.CFG: the netmail directory must be named.\n");
  EXPECT_EQ(TempNode::List(node.net()), std::vector<std::string>{"3.MSG"});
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

TEST(DriverTest, BusyMarkerPresentStopsTheRunAndTouchesNothingButTheLog) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("LOGFILE run.log\r\n");
  WriteFile(node.net() + "2.MSG", Msg());
  WriteFile(node.net() + "1.MST", Msg());
  WriteFile(node.prog() + "hvbusy.1", "");  // any case counts
  RunResult r = node.Run({}, "2026-12-16 10:00:00");
  EXPECT_EQ(r.status, 75);  // EX_TEMPFAIL
  EXPECT_EQ(r.out, kHeader + "   Error: Another copy of Halvek is currently active. Aborting...\n");
  EXPECT_TRUE(Exists(node.prog() + "hvbusy.1"));
  EXPECT_FALSE(Exists(node.prog() + "ROUTE.BIN"));
  // The log holds the reason only.
  EXPECT_EQ(ReadFile(node.prog() + "run.log"),
            "Halvek V0.93\xE1 Log-File.\n"
            "! 16 Dec 10:00:00 Error: Another copy of Halvek is currently active. Aborting...\n");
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

// A NETDIR left out or empty is a configuration error (config_e2e_test).
TEST(DriverTest, MissingNetmailDirectory) {
  TempNode node;
  // Shown as written, never in capitals.
  const std::string shown = node.root() + "nowhere";
  WriteFile(node.prog() + "HALVEK.CFG",
            "NETDIR " + node.root() + "nowhere\\\r\nMAINAKA 2:240/5\r\n");
  node.WriteRoute("LOGFILE run.log\r\n");
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 66);  // EX_NOINPUT
  EXPECT_EQ(r.out, kHeader + "   Error: Directory " + shown + " does not exist!\n");
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  std::string log = ReadFile(node.prog() + "run.log");
  EXPECT_NE(log.find(" Error: Directory " + shown + " does not exist!\n+ "), std::string::npos)
      << log;
  EXPECT_NE(log.find("end, Halvek 0.93\xE1\n"), std::string::npos) << log;
}

TEST(DriverTest, NetmailDirectoryFoundWhateverTheCaseOfItsPath) {
  TempNode node;
  // NETDIR names the directory in lower case; it is found on disk as it is
  // spelled there.
  std::string mixed = node.root() + "NetMail2";
  std::filesystem::create_directory(mixed);
  WriteFile(node.prog() + "HALVEK.CFG",
            "NETDIR " + node.root() + "netmail2\r\nMAINAKA 2:240/5\r\n");
  node.WriteRoute("");
  WriteFile(mixed + "/2.MSG", Msg());
  RunResult r = node.Run();
  EXPECT_NE(r.out.find("   1 messages scanned!"), std::string::npos) << r.out;

  // A directory that is not there is shown as written and as found so far,
  // in a run and in the rule check alike.
  WriteFile(node.prog() + "HALVEK.CFG",
            "NETDIR " + node.root() + "netmail2/In\r\nMAINAKA 2:240/5\r\n");
  const std::string line =
      "   Error: Directory " + node.root() + "netmail2/In (" + mixed + "/In) does not exist!\n";
  r = node.Run();
  EXPECT_EQ(r.status, 66);
  EXPECT_EQ(r.out, kHeader + line);
  r = node.Run({"--check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

TEST(DriverTest, NoMessagesIsReportedLoggedAndTheRunEnds) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("LOGFILE run.log\r\n");
  WriteFile(node.net() + "2.MST", Msg());
  RunResult r = node.Run({}, "2026-12-16 10:00:00");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeader +
                       "   Error: No *.MSG-file found!\n   \n \n   Finished!\n\n"
                       "   0 messages scanned!\n");
  EXPECT_EQ(TempNode::List(node.net()), (std::vector<std::string>{"2.msg"}));
  EXPECT_EQ(ReadFile(node.prog() + "run.log"),
            "Halvek V0.93\xE1 Log-File.\n"
            "\n"
            "+ 16 Dec 10:00:00 begin, Halvek V0.93\xE1\n"
            "! 16 Dec 10:00:00 Error: No *.MSG-file found!\n"
            "= 16 Dec 10:00:00 0 messages scanned!\n"
            "+ 16 Dec 10:00:00 end, Halvek 0.93\xE1\n");
}

// Copies become messages above the highest message number, in the order
// they were made (their own numbers), never into a gap and never number 1:
// a tosser that keeps its high-water mark in 1.MSG exports only above it.
TEST(DriverTest, CarbonCopyFilesGoAboveTheHighestMessage) {
  struct Case {
    const char* title;
    std::vector<std::string> messages;
    std::vector<std::string> after;  // the names the three copies get, in order
  } cases[] = {
      {"gaps stay free", {"1.MSG", "2.msg", "4.MSG", "6.Msg"}, {"7.msg", "8.msg", "9.msg"}},
      {"without 1.MSG", {"3.MSG", "5.msg"}, {"6.msg", "7.msg", "8.msg"}},
      {"no message at all", {}, {"2.msg", "3.msg", "4.msg"}},
      {"1.MSG alone", {"1.MSG"}, {"2.msg", "3.msg", "4.msg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempNode node;
    node.WriteConfig();
    node.WriteRoute("");
    for (const std::string& name : c.messages) WriteFile(node.net() + name, Msg());
    WriteFile(node.net() + "1.mst", "copy a");
    WriteFile(node.net() + "2.MST", "copy b");
    WriteFile(node.net() + "7.mSt", "copy c");
    WriteFile(node.net() + "notes.txt", "other");
    ASSERT_EQ(node.Run().status, 0);
    std::vector<std::string> names = c.messages;
    names.insert(names.end(), c.after.begin(), c.after.end());
    names.push_back("notes.txt");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(TempNode::List(node.net()), names);
    EXPECT_EQ(ReadFile(node.net() + c.after[0]), "copy a");
    EXPECT_EQ(ReadFile(node.net() + c.after[1]), "copy b");
    EXPECT_EQ(ReadFile(node.net() + c.after[2]), "copy c");
  }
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
  // The next run takes the marker over and finishes the job.
  RunResult again = node.Run();
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("its busy marker is taken over."), std::string::npos) << again.out;
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  EXPECT_EQ(TempNode::List(node.net()), (std::vector<std::string>{"2.MSG", "3.msg"}));
}

// NETDIR and the LOGFILE path are taken whole in both programs, however
// long: a path cut short would name another directory, one that may exist.
// The screen shows the whole path; a long log path lives on in ROUTE.BIN.
TEST(DriverTest, LongNetdirAndLogfilePathsAreTakenWhole) {
  for (const char* program : {"halvek", "halvek2"}) {
    SCOPED_TRACE(program);
    TempNode node(program);
    // `decoy` is the first 53 characters of NETDIR, and a directory too.
    ASSERT_LT(node.root().size(), 40u);
    const std::string decoy = node.root() + std::string(53 - node.root().size(), 'd');
    // Longer than a line of text (255 characters) too.
    const std::string net =
        decoy + "-real/" + std::string(200, 'n') + "/" + std::string(200, 'o') + "/";
    const std::string logDir =
        node.root() + std::string(150, 'l') + "/" + std::string(150, 'm') + "/";
    std::filesystem::create_directories(decoy);
    std::filesystem::create_directories(net);
    std::filesystem::create_directories(logDir);
    WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + net + "\r\nMAINAKA 2:240/5\r\n");
    node.WriteRoute("LOGFILE " + logDir + "run.log\r\nIN Sysop@* Bob@2:240/9\r\n");
    WriteFile(decoy + "/2.MSG", Msg());
    WriteFile(net + "2.MSG", Msg());
    RunResult r = node.Run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(decoy + "/2.MSG"), Msg());
    EXPECT_NE(ReadFile(net + "2.MSG"), Msg());
    EXPECT_NE(ReadFile(net + "2.MSG").find("\x01Via 2:240/5 Halvek"), std::string::npos);
    EXPECT_NE(r.out.find("Readressed to Bob@2:240/9"), std::string::npos) << r.out;
    // The second run loads ROUTE.BIN and logs to the same file.
    ASSERT_TRUE(Exists(node.prog() + "ROUTE.BIN"));
    ASSERT_EQ(node.Run().status, 0);
    const std::string log = ReadFile(logDir + "run.log");
    EXPECT_NE(log.find("Readressed to Bob@2:240/9"), std::string::npos) << log;
    size_t begins = 0;
    for (size_t at = log.find("begin, Halvek"); at != std::string::npos;
         at = log.find("begin, Halvek", at + 1))
      ++begins;
    EXPECT_EQ(begins, 2u) << log;

    // Renumbering works on the whole path too.
    WriteFile(decoy + "/9.MSG", Msg());
    WriteFile(net + "9.MSG", Msg());
    r = node.Run({"-r"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TempNode::List(net), (std::vector<std::string>{"2.MSG", "3.MSG"}));
    EXPECT_EQ(TempNode::List(decoy), (std::vector<std::string>{"2.MSG", "9.MSG"}));

    // A long NETDIR that does not exist is shown whole.
    const std::string missing = net + std::string(200, 'z');
    WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + missing + "\r\nMAINAKA 2:240/5\r\n");
    r = node.Run();
    EXPECT_NE(r.out.find("   Error: Directory " + missing + " does not exist!\n"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace halvek::testing
