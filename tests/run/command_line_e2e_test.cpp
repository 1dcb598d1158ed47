// The command line through the real binary: switches, refused arguments,
// the home (HALVEK_DIR, the program directory, the installed layout), exit
// statuses, the dry run and the rule check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"
#include "run/driver.h"
#include "run/home.h"
#include "support/fakes.h"
#include "support/node.h"

namespace halvek::testing {
namespace {
namespace fs = std::filesystem;

// The screen's header as the C locale of the tests shows it, in ASCII.
const std::string kSeparator = " " + std::string(74, '-') + "\n";
const std::string kHeader = "\n" + kSeparator + "   Halvek V0.93ss\n" + kSeparator + "\n";

// Every file under `dir` with its bytes and its modification time to the
// nanosecond.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    std::string key = e.path().string().substr(dir.size());
    files[key] = (e.is_regular_file() ? ReadFile(e.path().string()) : std::string("<dir>")) + "@" +
                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return files;
}

// The INTL line names the destination first, 2:240/5, and then the origin, 2:240/7. The
// destination is the address the IN rules in these tests look for.
std::string Msg(const std::string& to, const std::string& from = "John Doe") {
  MsgSpec spec;
  spec.to = to;
  spec.from = from;
  spec.text = "\x01INTL 2:240/5 2:240/7\rHello\r";
  return MakeMessage(spec);
}

// A node whose rules would change every message, so that a run that should
// not have happened shows.
void Populate(TempNode& node) {
  node.WriteConfig();
  // KILL deletes 2.MSG, to Robot, and IN readdresses 3.MSG, to Sysop, so a run leaves neither as
  // it was.
  node.WriteRoute("LOGFILE run.log\r\nKILL *@* Robot@*\r\nIN Sysop@* Point&Seven@2:240/5.7\r\n");
  WriteFile(node.net() + "2.MSG", Msg("Robot"));
  WriteFile(node.net() + "3.MSG", Msg("Sysop"));
  // A time far in the past makes a rewrite show in the snapshot even if the bytes come out the
  // same.
  SetMTime(node.net() + "2.MSG", 1000000000);
  SetMTime(node.net() + "3.MSG", 1000000000);
}

TEST(CommandLineTest, RefusedArgumentsTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // in the error line
  } cases[] = {
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"/X"}, "unknown argument '/X'"},
      {{"-rR"}, "unknown argument '-rR'"},
      {{""}, "unknown argument ''"},
      {{"--HELP"}, "unknown argument '--HELP'"},
      {{"-r", "extra"}, "unexpected argument 'extra'"},
      {{"--help", "-r"}, "unexpected argument '-r'"},
      {{"--bogus", "-r"}, "unknown argument '--bogus'"},
      {{"-n", "extra"}, "unexpected argument 'extra'"},
      {{"--forget"}, "--forget needs the messages to forget"},
      {{"-n", "--forget"}, "--forget needs the messages to forget"},
      {{"--forget", "--dry-run"}, "--forget needs the messages to forget"},
  };
  for (const char* program : {"halvek", "halvek2"}) {
    TempNode node(program);
    Populate(node);
    const auto before = Snapshot(node.root());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + c.args[0]);
      RunResult r = node.Run(c.args);
      EXPECT_EQ(r.status, 64);  // EX_USAGE
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string(program) + ": " + c.named + "; see '" + program + " --help'\n");
      EXPECT_EQ(Snapshot(node.root()), before);
    }
  }
}

TEST(CommandLineTest, VersionNamesTheProgramAndTouchesNothing) {
  for (const char* program : {"halvek", "halvek2"}) {
    TempNode node(program);
    Populate(node);
    const auto before = Snapshot(node.root());
    for (const char* arg : {"-V", "--version"}) {
      RunResult r = node.Run({arg});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, std::string("Halvek V0.93ss (") + program + ")\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(Snapshot(node.root()), before);
    }
  }
}

TEST(CommandLineTest, HalvekDirHoldsConfigurationAndState) {
  TempNode node;
  const std::string home = node.root() + "home/";
  fs::create_directory(home);
  // A configuration beside the program is passed over: HALVEK_DIR comes first.
  WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + node.root() + "elsewhere\r\n");
  WriteFile(home + "HALVEK.CFG", "NETDIR " + node.net() + "\r\nMAINAKA 2:240/5\r\n");
  WriteFile(home + "ROUTE.HV", "LOGFILE halvek.log\r\nKILL *@* Robot@*\r\n");
  WriteFile(node.net() + "2.MSG", Msg("Robot"));
  // The program has to add the '/' itself, since the error lines below expect home + "ROUTE.HV".
  node.SetHome(home.substr(0, home.size() - 1));  // without the trailing '/'
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Message deleted!"), std::string::npos) << r.out;
  // The exact listing shows that the compiled ROUTE.BIN and the relative LOGFILE land in the home,
  // and that no busy marker stays behind.
  EXPECT_EQ(TempNode::List(home),
            (std::vector<std::string>{"HALVEK.CFG", "ROUTE.BIN", "ROUTE.HV", "halvek.log"}));
  EXPECT_EQ(TempNode::List(node.prog()), (std::vector<std::string>{"HALVEK.CFG", "halvek2"}));
  EXPECT_EQ(TempNode::List(node.net()), std::vector<std::string>{});

  // The errors name the home used.
  std::remove((home + "ROUTE.HV").c_str());
  // ROUTE.BIN from the first run is still in the home, but it does not stand in for a missing
  // route file.
  r = node.Run();
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.out, kHeader + "   Error: Could not open " + home + "ROUTE.HV.\n");
  std::remove((home + "HALVEK.CFG").c_str());
  // Both files are gone now and the error names HALVEK.CFG, so the configuration is opened first.
  // The one beside the program is not used as a fallback.
  r = node.Run();
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.out, kHeader + "   Error: Could not open " + home + "HALVEK.CFG.\n");
}

// A program in <prefix>/bin without HALVEK.CFG beside it keeps its
// configuration in <prefix>/etc/halvek and its state in
// <prefix>/var/lib/halvek (the layout of cmake --install --prefix).
TEST(CommandLineTest, InstalledLayoutBesideTheProgramsPrefix) {
  TempNode node;
  const std::string prefix = node.root() + "inst/";
  fs::create_directories(prefix + "bin");
  fs::create_directories(prefix + "etc/halvek");
  fs::create_directories(prefix + "var/lib/halvek");
  fs::copy_file(node.prog() + "halvek2", prefix + "bin/halvek2");
  fs::permissions(prefix + "bin/halvek2", fs::perms::owner_all, fs::perm_options::add);
  WriteFile(prefix + "etc/halvek/HALVEK.CFG", "NETDIR " + node.net() + "\r\nMAINAKA 2:240/5\r\n");
  WriteFile(prefix + "etc/halvek/ROUTE.HV", "LOGFILE halvek.log\r\nKILL *@* Robot@*\r\n");
  WriteFile(node.net() + "2.MSG", Msg("Robot"));

  std::string cmd =
      "cd " + node.root() + " && env -u HALVEK_DIR " + prefix + "bin/halvek2 >out.txt 2>&1";
  int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << ReadFile(node.root() + "out.txt");
  EXPECT_EQ(TempNode::List(node.net()), std::vector<std::string>{});
  EXPECT_EQ(TempNode::List(prefix + "bin"), std::vector<std::string>{"halvek2"});
  EXPECT_EQ(TempNode::List(prefix + "etc/halvek"),
            (std::vector<std::string>{"HALVEK.CFG", "ROUTE.HV"}));
  EXPECT_EQ(TempNode::List(prefix + "var/lib/halvek"),
            (std::vector<std::string>{"ROUTE.BIN", "halvek.log"}));
}

TEST(CommandLineTest, InstalledHomeFollowsTheProgramsPrefix) {
  const InstallDirs built{"/usr/local", "bin", "etc", "var", "/usr/local/etc", "/usr/local/var"};
  InstallDirs fixedEtc = built;
  fixedEtc.sysconfdir = fixedEtc.fullSysconfdir = "/srv/conf";
  struct Case {
    InstallDirs dirs;
    std::string programDir, configDir, stateDir;
  } cases[] = {
      {built, "/usr/local/bin/", "/usr/local/etc/halvek/", "/usr/local/var/lib/halvek/"},
      {built, "/usr/bin/", "/etc/halvek/", "/var/lib/halvek/"},
      {built, "/opt/fido/bin/", "/etc/opt/fido/halvek/", "/var/opt/fido/lib/halvek/"},
      {built, "/tmp/p/bin/", "/tmp/p/etc/halvek/", "/tmp/p/var/lib/halvek/"},
      // Not in a bin directory: the directories as built.
      {built, "/home/fido/halvek/", "/usr/local/etc/halvek/", "/usr/local/var/lib/halvek/"},
      {built, "", "/usr/local/etc/halvek/", "/usr/local/var/lib/halvek/"},
      // A directory given as an absolute path stays where it was put.
      {fixedEtc, "/tmp/p/bin/", "/srv/conf/halvek/", "/tmp/p/var/lib/halvek/"},
      // The package's own build: prefix /usr.
      {{"/usr", "bin", "etc", "var", "/etc", "/var"},
       "/usr/bin/",
       "/etc/halvek/",
       "/var/lib/halvek/"},
  };
  for (const Case& c : cases) {
    std::string configDir, stateDir;
    InstalledHome(c.dirs, c.programDir, &configDir, &stateDir);
    EXPECT_EQ(configDir, c.configDir) << c.programDir;
    EXPECT_EQ(stateDir, c.stateDir) << c.programDir;
  }
}

TEST(CommandLineTest, NetmailDirectoryProblemsEndWithNoInput) {
  TempNode node;
  node.WriteRoute("LOGFILE run.log\r\n");
  WriteFile(node.root() + "afile", "x");
  const std::string& root = node.root();  // NETDIR is shown as written
  struct Case {
    std::string netdir, line;
  } cases[] = {
      {node.root() + "missing", "Directory " + root + "missing does not exist!"},
      {node.root() + "afile", "Directory " + root + "afile is not a directory!"},
  };
  for (const Case& c : cases) {
    WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + c.netdir + "\r\nMAINAKA 2:240/5\r\n");
    RunResult r = node.Run({}, "2026-12-16 10:00:00");
    EXPECT_EQ(r.status, 66);
    EXPECT_EQ(r.out, kHeader + "   Error: " + c.line + "\n");
    EXPECT_NE(ReadFile(node.prog() + "run.log").find("! 16 Dec 10:00:00 Error: " + c.line + "\n"),
              std::string::npos);
    EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  }
}

TEST(CommandLineTest, LockedNetmailDirectoryIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write into any directory";
  TempNode node;
  node.WriteRoute("");
  fs::create_directory(node.root() + "locked");
  ::chmod((node.root() + "locked").c_str(), 0500);
  WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + node.root() + "locked\r\nMAINAKA 2:240/5\r\n");
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 66);
  EXPECT_EQ(r.out, kHeader + "   Error: Directory " + node.root() +
                       "locked cannot be searched and written: permission denied!\n");
}

// A netmail directory that is there but cannot be written into, inside the
// program (root may write anywhere): named for what it is.
TEST(CommandLineTest, UnwritableNetmailDirectoryIsNamedForWhatItIs) {
  class NoWrite final : public EnvWrapper {
   public:
    NoWrite() : EnvWrapper(*DefaultEnv()) {}
    IoError UsableDirIn(const Dir&, std::string_view) override { return EACCES; }
  } env;
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("");
  RecordingConsole console;
  FixedClock clock;
  halvek::Run run(env, console, clock, kProfile32);
  run.home.programDir = node.prog();
  EXPECT_EQ(RunProgram(run, nullptr), 66);
  const std::string shown = node.net().substr(0, node.net().size() - 1);
  EXPECT_TRUE(console.screen.ends_with("   Error: Directory " + shown +
                                       " cannot be searched and written: permission denied!\n"))
      << console.screen;
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
}

TEST(CommandLineTest, UnreadableConfigurationIsAConfigurationError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempNode node;
  node.WriteConfig();
  ::chmod((node.prog() + "HALVEK.CFG").c_str(), 0);
  // The file exists but cannot be read, which gives the same line and status as a missing one.
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.out, kHeader + "   Error: Could not open " + node.prog() + "HALVEK.CFG.\n");
}

// The dry run shows what the real run then does, and changes nothing.
TEST(CommandLineTest, DryRunShowsTheRunAndChangesNothing) {
  TempNode node;
  node.WriteConfig("MSGRENUM YES\r\n");
  node.WriteRoute(
      "LOGFILE run.log\r\n"
      "IN Sysop@2:240/5 Point&Seven@2:240/5.7\r\n"
      "OUT *@* Point&Seven@* The&Sysop\r\n"
      "FLAGS *@* *@2:240/5.7 +K-P\r\n"
      "CC *@* Point&Seven@* Archive@2:240/9\r\n"
      "CC2 *@* Point&Seven@* Backup@2:240/10.1\r\n"
      "KILL *@* Robot@*\r\n");
  // A stale ROUTE.BIN: the dry run compiles the route file in memory.
  WriteFile(node.prog() + "ROUTE.BIN", "stale");
  SetMTime(node.prog() + "ROUTE.BIN", 1000000000);
  WriteFile(node.net() + "2.MSG", Msg("Sysop", "Alice"));
  WriteFile(node.net() + "3.MSG", Msg("Robot"));
  MsgSpec done;
  done.to = "Sysop";
  done.text = "Hello\r\x01Via 2:240/5 Halvek V0.93\xE1\r";
  WriteFile(node.net() + "4.MSG", MakeMessage(done));
  WriteFile(node.net() + "5.MSG", Msg("Sysop", "Bob"));
  WriteFile(node.prog() + ".hvtmp-1-1", "left by a killed run");
  for (const char* name : {"2.MSG", "3.MSG", "4.MSG", "5.MSG"})
    SetMTime(node.net() + name, 1000000000);
  const auto before = Snapshot(node.root());

  RunResult dry;
  for (const char* arg : {"-n", "--dry-run"}) {
    dry = node.Run({arg}, "2026-12-16 10:00:00");
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Snapshot(node.root()), before) << arg;
  }
  const std::string firstLine = "   Dry run: nothing will be changed.\n";
  ASSERT_EQ(dry.out.substr(0, kHeader.size() + firstLine.size()), kHeader + firstLine);
  for (const char* shown : {"Readressed to Point Seven@2:240/5.7", "CC sent to Archive@2:240/9.0",
                            "CC sent to Backup@2:240/10.1", "Message deleted!",
                            "4 messages scanned!", "   Dry run: directory "}) {
    EXPECT_NE(dry.out.find(shown), std::string::npos) << shown << "\n" << dry.out;
  }

  // The real run shows the same, renumbers where the dry run said it would.
  RunResult real = node.Run({}, "2026-12-16 10:00:00");
  EXPECT_EQ(real.status, 0) << real.err;
  std::string expected = dry.out;
  expected.erase(kHeader.size(), firstLine.size());
  const std::string would = "   Dry run: directory " + node.net() + " would be renumbered\n";
  size_t at = expected.find(would);
  ASSERT_NE(at, std::string::npos) << dry.out;
  expected.replace(at, would.size(), "   Renumbering directory " + node.net() + "\n");
  EXPECT_EQ(real.out, expected);
  EXPECT_NE(Snapshot(node.root()), before);
  EXPECT_FALSE(Exists(node.prog() + ".hvtmp-1-1"));
}

TEST(CommandLineTest, DryRunReportsErrorsAsARunDoes) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("LOGFILE run.log\r\nIN Sysop@2:240/5\r\n");
  WriteFile(node.net() + "2.MSG", Msg("Sysop"));
  const auto before = Snapshot(node.root());
  RunResult r = node.Run({"-n"});
  EXPECT_EQ(r.status, 78);
  EXPECT_EQ(r.out, kHeader +
                       "   Dry run: nothing will be changed.\n"
                       "  Error reading routefile: Line 2, invalid IN-entry\n"
                       "   Field 2 is missing: a name@address was expected\n"
                       "  Aborting...\n\n");
  EXPECT_EQ(Snapshot(node.root()), before);

  WriteFile(node.prog() + "HVBUSY.1", "");
  r = node.Run({"--dry-run"});
  EXPECT_EQ(r.status, 75);
  EXPECT_TRUE(Exists(node.prog() + "HVBUSY.1"));
}

TEST(CommandLineTest, CheckListsTheRulesAsUnderstood) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute(
      "TODO KIOFC\r\n"
      "LOGFILE run.log\r\n"
      "IN Sysop@2:240/5 Point&Seven@2:240/5.7\r\n"
      "OUT *@* *@1:*/* Sysop&Out\r\n"
      "FLAGS John@* *@2:240/5.* +k-p\r\n"
      "CC * Sysop@* Archive@2:240/9\r\n"
      "CC2 * Sysop@* Backup@2:240/10.1\r\n"
      "KILL *@* Robot@*\r\n");
  const auto before = Snapshot(node.root());
  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0);
  const std::string read = "   Checking " + node.prog() + "HALVEK.CFG and " + node.prog() +
                           "ROUTE.HV\n\n"
                           "   Home        " +
                           node.prog() +
                           " (the program's directory)\n"
                           "   Read        " +
                           node.prog() +
                           "HALVEK.CFG\n"
                           "   Read        " +
                           node.prog() +
                           "ROUTE.HV\n"
                           "   NETDIR      " +
                           node.net() +
                           " (exists)\n"
                           "   MAINAKA     2:240/5\n"
                           "   MSGRENUM    NO\n"
                           "   CHARSET     CP437 (the default)\n"
                           "   TOSSERLOCK  (none): run Halvek only after the tosser, in one\n"
                           "               script with it, never beside it on its own timer\n\n";
  EXPECT_EQ(r.out, kHeader + read +
                       "   TODO  KIOFC\n"
                       "   LOG   " +
                       node.prog() +
                       "run.log\n"
                       "   IN    Sysop@2:240/5.0  ->  Point Seven@2:240/5.7\n"
                       "   OUT   *  *@1:*/*.0  ->  Sysop Out\n"
                       "   FLAGS John@*  *@2:240/5.*  ->  +K-P\n"
                       "   CC    *  Sysop@*  ->  Archive@2:240/9.0\n"
                       "   CC2   *  Sysop@*  ->  Backup@2:240/10.1\n"
                       "   KILL  *  Robot@*\n"
                       "\n   6 rules, no errors.\n");
  EXPECT_EQ(Snapshot(node.root()), before);

  // A bad rule: the error as a run reports it, exit status 1, and ROUTE.BIN
  // is not read (a whole one holding no rule stands beside the route file).
  node.WriteRoute("LOGFILE run.log\r\nKILL *@* Robot@*\r\nCC * Sysop@* Archive@*\r\n");
  WriteFile(node.prog() + "ROUTE.BIN", std::string(267, '\0'));
  const auto bad = Snapshot(node.root());
  r = node.Run({"--check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kHeader + read +
                       "  Error reading routefile: Line 3, invalid CC-entry\n"
                       "   Field 3 \"Archive@*\": the copy's address must name one system, "
                       "without \"*\"\n"
                       "  Aborting...\n\n");
  EXPECT_EQ(Snapshot(node.root()), bad);
}

}  // namespace
}  // namespace halvek::testing
