// Error and warning lines on standard error, through the real binary: each
// is the screen's line behind the program's name, while the screen and the
// log keep theirs; where standard error is where the screen goes, the line
// stands once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/node.h"

namespace halvek::testing {
namespace {

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::string Message() {
  MsgSpec spec;
  spec.text = "\x01INTL 2:240/5 2:240/7\rHello\r";
  return MakeMessage(spec);
}

struct Case {
  const char* what;
  // Sets the node up; the netmail directory holds 2.MSG, a message no
  // rule touches, and the route file names the log run.log.
  std::function<void(TempNode&)> setup;
  int status;
  // The error lines as standard error holds them, behind "halvek2: ", and
  // as the screen shows them, behind blanks.
  std::function<std::vector<std::string>(const TempNode&)> lines;
  // The log holds them, marked '!' (false: no log is known yet).
  bool logged = true;
};

std::vector<std::string> Lines(std::initializer_list<std::string> lines) { return lines; }

// A table of the kinds of error line: each reaches standard error once,
// exactly as the screen shows it, and the screen and the log keep it.
TEST(StandardErrorTest, ErrorLinesGoToStandardErrorToo) {
  const Case cases[] = {
      {"a file too short to be a message", [](TempNode& n) { WriteFile(n.net() + "15.msg", ""); },
       0,
       [](const TempNode&) {
         return Lines({"Error: 15.msg is too short to be a message, skipped!"});
       }},
      {"a directory and a dangling link named like messages",
       [](TempNode& n) {
         std::filesystem::create_directory(n.net() + "16.msg");
         std::filesystem::create_symlink(n.net() + "nowhere", n.net() + "17.MSG");
       },
       0,
       [](const TempNode&) {
         return Lines(
             {"Error: 16.msg is not a file, skipped!", "Error: 17.MSG is not a file, skipped!"});
       }},
      {"an invalid entry of the route file",
       [](TempNode& n) { n.WriteRoute("LOGFILE run.log\r\nKILL a@2:240 b@*\r\n"); }, 78,
       [](const TempNode&) {
         return Lines({"Error reading routefile: Line 2, invalid KILL-entry",
                       "Field 1 \"a@2:240\": an address zone:net/node or zone:net/node.point was "
                       "expected behind the \"@\" (\"*\" for any value)"});
       }},
      {"a missing netmail directory", [](TempNode& n) { std::filesystem::remove_all(n.net()); }, 66,
       [](const TempNode& n) {
         const std::string dir = n.net().substr(0, n.net().size() - 1);
         return Lines({"Error: Directory " + dir + " does not exist!"});
       }},
      {"a busy marker of another copy", [](TempNode& n) { WriteFile(n.prog() + "HVBUSY.1", ""); },
       75,
       [](const TempNode&) {
         return Lines({"Error: Another copy of Halvek is currently active. Aborting..."});
       },
       true},
      {"a busy marker left by a stopped run",
       [](TempNode& n) { WriteFile(n.prog() + "HVBUSY.1", "99999999\n"); }, 0,
       [](const TempNode& n) {
         return Lines({"Process 99999999 that made " + n.prog() +
                       "HVBUSY.1 no longer runs: its busy marker is taken over."});
       }},
      {"an unknown charset in HALVEK.CFG", [](TempNode& n) { n.WriteConfig("CHARSET EBCDIC\r\n"); },
       78,
       [](const TempNode&) {
         return Lines({"Error: Unknown charset in HALVEK.CFG: CHARSET EBCDIC"});
       },
       false},
      {"the tosser's lock held past TOSSERWAIT",
       [](TempNode& n) {
         n.WriteConfig("TOSSERLOCK BUSY " + n.root() + "crashmail.busy\r\nTOSSERWAIT 0\r\n");
         // A run takes the lock for its first change.
         n.WriteRoute("LOGFILE run.log\r\nFLAGS *@* *@* +K\r\n");
         WriteFile(n.root() + "crashmail.busy", "made by CrashMail\n");
       },
       75,
       [](const TempNode& n) {
         return Lines({"Error: The tosser's lock " + n.root() +
                       "crashmail.busy is still held after 0 s. Aborting..."});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempNode node;
    node.WriteConfig();
    node.WriteRoute("LOGFILE run.log\r\n");
    WriteFile(node.net() + "2.MSG", Message());
    c.setup(node);
    RunResult r = node.Run();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string log =
        Exists(node.prog() + "run.log") ? ReadFile(node.prog() + "run.log") : std::string();
    std::string err;
    for (const std::string& line : c.lines(node)) {
      err += "halvek2: " + line + "\n";
      EXPECT_EQ(Count(r.out, "  " + line + "\n"), 1u) << r.out;
      const size_t at = log.find(line + "\n");
      EXPECT_EQ(at != std::string::npos, c.logged) << log;
      if (c.logged && at != std::string::npos) {
        EXPECT_EQ(log[log.rfind('\n', at) + 1], '!') << log;
      }
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out.find("halvek2:"), std::string::npos) << r.out;
  }
}

// A control byte of a file name reaches standard error as the screen shows
// it, never as itself; the log keeps the name's bytes.
TEST(StandardErrorTest, ControlBytesOfANameAreNotPassedOn) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("LOGFILE run.log\r\n");
  std::filesystem::create_directory(node.net() + "3\x1b[2J.msg");
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "halvek2: Error: 3?[2J.msg is not a file, skipped!\n"
            "halvek2: Error: No *.MSG-file found!\n");
  EXPECT_NE(r.out.find("   Error: 3?[2J.msg is not a file, skipped!\n"), std::string::npos)
      << r.out;
  EXPECT_NE(ReadFile(node.prog() + "run.log").find("Error: 3\x1b[2J.msg is not a file"),
            std::string::npos);
}

// A run without errors writes nothing on standard error; the screen is as
// it was.
TEST(StandardErrorTest, QuietWhenAllWentWell) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("KILL *@* Sysop@*\r\n");
  WriteFile(node.net() + "2.MSG", Message());
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("   Processing: 2.MSG...Message deleted!\n"), std::string::npos) << r.out;
}

// Where standard error and output are one pipe (2>&1, cron), a line stands
// once; on standard error of its own, it begins with the program's name.
TEST(StandardErrorTest, OnePipeForBothHoldsEachLineOnce) {
  for (const char* program : {"halvek", "halvek2"}) {
    SCOPED_TRACE(program);
    TempNode node(program);
    node.WriteConfig();
    node.WriteRoute("; none\r\n");
    WriteFile(node.net() + "15.msg", "");
    std::string both;
    const std::string command =
        "cd " + node.root() + " && env -u NO_COLOR LC_ALL=C " + node.prog() + program + " 2>&1";
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) both.append(buf, n);
      EXPECT_EQ(::pclose(p), 0);
    }
    EXPECT_EQ(Count(both, "15.msg is too short to be a message, skipped!"), 1u) << both;
    EXPECT_EQ(both.find(": Error"), std::string::npos) << both;

    RunResult r = node.Run();
    EXPECT_EQ(r.err,
              std::string(program) + ": Error: 15.msg is too short to be a message, skipped!\n");
  }
}

}  // namespace
}  // namespace halvek::testing

namespace halvek::testing {
namespace {

// The rule check's warnings of passed-over lines, and a HALVEK.CFG that
// names no own address, reach standard error as well.
TEST(StandardErrorTest, WarningsAndConfigurationErrorsOfTheCheck) {
  TempNode node;
  node.WriteConfig("MAINAKA: 2:240/5\r\n");
  node.WriteRoute("FLAG *@* *@* +L -S\r\n");
  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("halvek2: Warning: HALVEK.CFG line "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("halvek2: Warning: ROUTE.HV line 1 is passed over: FLAG *@* *@* +L -S "
                       "(did you mean FLAGS?)\n"),
            std::string::npos)
      << r.err;

  TempNode noAka;
  WriteFile(noAka.prog() + "HALVEK.CFG", "NETDIR " + noAka.net() + "\r\n");
  noAka.WriteRoute("LOGFILE run.log\r\n");
  r = noAka.Run();
  EXPECT_EQ(r.status, 78);
  EXPECT_NE(r.err.find("halvek2: Error: No MAINAKA in HALVEK.CFG"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace halvek::testing
