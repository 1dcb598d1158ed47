// HALVEK.CFG through the real binary: the entries a run cannot do without
// (NETDIR, MAINAKA as this system's FidoNet address), and the rule check's
// account of what it read, with the lines a run passes over.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/node.h"

namespace halvek::testing {
namespace {

// The screen's header as the C locale of the tests shows it, in ASCII.
const std::string kSeparator = " " + std::string(74, '-') + "\n";
const std::string kHeader = "\n" + kSeparator + "   Halvek V0.93ss\n" + kSeparator + "\n";

std::string Msg(const std::string& to) {
  MsgSpec spec;
  spec.to = to;
  spec.text = "\x01MSGID: 2:240/7 12345678\rHello\r";
  return MakeMessage(spec);
}

// What a run could change: the messages (bytes and times) and the files of
// the program directory.
std::vector<std::string> State(const TempNode& node) {
  std::vector<std::string> state = TempNode::List(node.prog());
  for (const std::string& name : TempNode::List(node.net()))
    state.push_back(name + "=" + ReadFile(node.net() + name) + "@" +
                    std::to_string(MTime(node.net() + name)));
  return state;
}

// Each mistake stops a full run, a dry run and the rule check before
// anything is read or written beyond HALVEK.CFG; a renumbering stops for
// NETDIR only, as it writes no address.
TEST(ConfigE2eTest, MistakesStopTheRunBeforeTheNetmailDirectoryChanges) {
  struct Case {
    const char* name;
    std::string config;  // behind NETDIR when `netdir`
    bool netdir;
    std::string error;
  };
  const std::string noNetdir = "No NETDIR in HALVEK.CFG: the netmail directory must be named.";
  const std::string noAka =
      "No MAINAKA in HALVEK.CFG: this system's address must be named "
      "(zone:net/node[.point][@domain]).";
  auto notAddress = [](const std::string& aka) {
    return "MAINAKA " + aka +
           " in HALVEK.CFG is no FidoNet address (zone:net/node[.point][@domain]).";
  };
  const Case cases[] = {
      {"no NETDIR", "MAINAKA 2:240/5\r\nMSGRENUM YES\r\n", false, noNetdir},
      {"empty NETDIR", "NETDIR \r\nMAINAKA 2:240/5\r\nMSGRENUM YES\r\n", false, noNetdir},
      {"no MAINAKA", "MSGRENUM YES\r\n", true, noAka},
      {"MAINAKA: passed over", "MAINAKA: 2:240/5\r\nMSGRENUM YES\r\n", true, noAka},
      {"MAINAKA without its node", "MAINAKA 2:240\r\nMSGRENUM YES\r\n", true, notAddress("2:240")},
      {"MAINAKA a name", "MAINAKA fido\r\nMSGRENUM YES\r\n", true, notAddress("fido")},
      {"MAINAKA in zone 0", "MAINAKA 0:240/5\r\n", true, notAddress("0:240/5")},
      {"MAINAKA with a pattern", "MAINAKA 2:240/*\r\n", true, notAddress("2:240/*")},
      {"AKA without its node", "MAINAKA 2:240/5\r\nAKA 21:1\r\n", true,
       "AKA 21:1 in HALVEK.CFG is no FidoNet address (zone:net/node[.point][@domain])."},
      {"AKA in zone 0", "AKA 0:1/100\r\nMAINAKA 2:240/5\r\n", true,
       "AKA 0:1/100 in HALVEK.CFG is no FidoNet address (zone:net/node[.point][@domain])."},
      {"AKA of MAINAKA's system", "AKA 2:240/5.0@fidonet\r\nMAINAKA 2:240/5\r\n", true,
       "AKA 2:240/5.0@fidonet in HALVEK.CFG names the address of MAINAKA 2:240/5 again."},
      {"AKA twice", "MAINAKA 2:240/5\r\nAKA 21:1/100\r\nAKA 39:1/1\r\naka 21:1/100@fsxnet\r\n",
       true, "AKA 21:1/100@fsxnet in HALVEK.CFG names the address of AKA 21:1/100 again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempNode node;
    WriteFile(node.prog() + "HALVEK.CFG",
              (c.netdir ? "NETDIR " + node.net() + "\r\n" : std::string()) + c.config);
    node.WriteRoute("LOGFILE run.log\r\nIN Sysop@* Point@2:240/5.7\r\n");
    WriteFile(node.net() + "3.MSG", Msg("Sysop"));
    WriteFile(node.net() + "7.MSG", Msg("Sysop"));
    SetMTime(node.net() + "3.MSG", 1000000000);
    const std::vector<std::string> before = State(node);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--dry-run"}, {"--check"}}) {
      SCOPED_TRACE(args.empty() ? "run" : args[0]);
      RunResult r = node.Run(args);
      const bool check = !args.empty() && args[0] == "--check";
      EXPECT_EQ(r.status, check ? 1 : 78);
      const std::string line = "   Error: " + c.error + "\n";
      if (check) {
        ASSERT_GE(r.out.size(), line.size());
        EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << r.out;
      } else {
        EXPECT_EQ(r.out, kHeader + line);
      }
      EXPECT_EQ(State(node), before);
    }
    RunResult r = node.Run({"-r"});
    if (c.netdir) {
      EXPECT_EQ(r.status, 0) << r.out;
    } else {
      EXPECT_EQ(r.status, 78);
      EXPECT_EQ(r.out, kHeader + "   Error: " + c.error + "\n");
      EXPECT_EQ(State(node), before);
    }
  }
}

TEST(ConfigE2eTest, EveryFormOfTheOwnAddressIsWrittenAsGiven) {
  for (const char* aka : {"2:240/5", "2:240/5.7", "2:240/5@fidonet", "21:1/100.0@fsxnet"}) {
    SCOPED_TRACE(aka);
    TempNode node;
    node.WriteConfig("");
    WriteFile(node.prog() + "HALVEK.CFG",
              "NETDIR " + node.net() + "\r\nMAINAKA  " + std::string(aka) + " \r\n");
    node.WriteRoute("IN Sysop@* Point@2:240/5.7\r\n");
    WriteFile(node.net() + "2.MSG", Msg("Sysop"));
    RunResult check = node.Run({"--check"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("   MAINAKA     " + std::string(aka) + "\n"), std::string::npos)
        << check.out;
    RunResult r = node.Run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(ReadFile(node.net() + "2.MSG").find("\x01Via " + std::string(aka) + " Halvek V"),
              std::string::npos);
    // The next run knows the message by its Via line and leaves it.
    const std::string routed = ReadFile(node.net() + "2.MSG");
    EXPECT_EQ(node.Run().status, 0);
    EXPECT_EQ(ReadFile(node.net() + "2.MSG"), routed);
  }
}

// A clean pair of files: every value as understood, the tosser's lock too,
// and status 0. Without a lock the check says that Halvek must then run
// only after the tosser.
TEST(ConfigE2eTest, CheckShowsEveryValueRead) {
  TempNode node;
  const std::string etc = node.root() + "etc/halvek/";
  node.SetHome(etc);
  std::filesystem::create_directories(etc);
  WriteFile(etc + "halvek.cfg", "NETDIR " + node.root() +
                                    "missing\r\nMAINAKA 2:240/5\r\n"
                                    "MSGRENUM YES\r\nCHARSET CP866\r\n"
                                    "TOSSERLOCK BUSY " +
                                    node.root() + "tosser.busy\r\nTOSSERWAIT 5\r\n");
  WriteFile(etc + "ROUTE.HV", "; remarks and empty lines go by\r\n\r\n   \r\nKILL *@* Robot@*\r\n");
  WriteFile(node.root() + "tosser", "");  // the tosser's configuration beside its lock
  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 1);  // the netmail directory is missing
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n", r.out.find("   Home")) + 2),
            kHeader + "   Checking " + etc + "HALVEK.CFG and " + etc +
                "ROUTE.HV\n\n"
                "   Home        " +
                etc +
                " (HALVEK_DIR)\n"
                "   Read        " +
                etc +
                "halvek.cfg\n"
                "   Read        " +
                etc +
                "ROUTE.HV\n"
                "   NETDIR      " +
                node.root() +
                "missing (does not exist)\n"
                "   MAINAKA     2:240/5\n"
                "   MSGRENUM    YES\n"
                "   CHARSET     CP866\n"
                "   TOSSERLOCK  BUSY " +
                node.root() + "tosser.busy, waited for up to 5 s\n\n");

  WriteFile(etc + "halvek.cfg", "NETDIR " + node.net() + "\r\nMAINAKA 2:240/5\r\n");
  r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("   NETDIR      " + node.net() + " (exists)\n"), std::string::npos);
  EXPECT_NE(r.out.find("   CHARSET     CP437 (the default)\n"
                       "   TOSSERLOCK  (none): run Halvek only after the tosser, in one\n"
                       "               script with it, never beside it on its own timer\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n   1 rules, no errors.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
}

// Lines a run passes over are warnings of the rule check, with their file,
// line number and the keyword they resemble; a run passes them over and
// compiles the same ROUTE.BIN as without them.
TEST(ConfigE2eTest, CheckWarnsOfEveryLinePassedOver) {
  TempNode node;
  WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + node.net() +
                                            "\r\n"
                                            "MAINAKA: 2:240/9\r\n"
                                            "MAINAKA 2:240/5\r\n"
                                            "; MSGRENUM is left out\r\n"
                                            "MSGRENUM\tYES\r\n");
  const std::string rules = "LOGFILE run.log\r\nKILL *@* Robot@*\r\n";
  node.WriteRoute(
      "; the rules\r\n"
      "LOGFILE run.log\r\n"
      "\r\n"
      "KILL *@* Robot@*\r\n"
      "FLAG *@* *@* +L -S\r\n"
      "; FLAG *@* *@* +K\r\n"
      "CC\t*@* *@* Archive@2:240/9\r\n"
      "TODO\r\n"
      "Sysop@* Point@2:240/5.7\r\n");
  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 1);
  // A tab is shown as a visible character: "?" in the C locale of the test.
  const std::string warnings =
      "   Warning: HALVEK.CFG line 2 is passed over: MAINAKA: 2:240/9 (did you mean MAINAKA?)\n"
      "   Warning: HALVEK.CFG line 5 is passed over: MSGRENUM?YES"
      " (MSGRENUM must be followed by a blank, not a tab)\n"
      "   Warning: ROUTE.HV line 5 is passed over: FLAG *@* *@* +L -S (did you mean FLAGS?)\n"
      "   Warning: ROUTE.HV line 7 is passed over: CC?*@* *@* Archive@2:240/9"
      " (CC must be followed by a blank, not a tab)\n"
      "   Warning: ROUTE.HV line 8 is passed over: TODO (TODO without a value)\n"
      "   Warning: ROUTE.HV line 9 is passed over: Sysop@* Point@2:240/5.7\n\n"
      "   TODO  IOFCK\n";
  EXPECT_NE(r.out.find("   MSGRENUM    NO\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\n" + warnings), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n   1 rules, no errors, 6 warnings.\n"), std::string::npos) << r.out;

  WriteFile(node.net() + "2.MSG", Msg("Robot"));
  r = node.Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Exists(node.net() + "2.MSG"));
  const std::string bin = ReadFile(node.prog() + "ROUTE.BIN");
  node.WriteRoute(rules);
  std::remove((node.prog() + "ROUTE.BIN").c_str());
  EXPECT_EQ(node.Run().status, 0);
  EXPECT_EQ(ReadFile(node.prog() + "ROUTE.BIN"), bin);
}

// Every command that reads the files says which of their lines it passed
// over, once, in the words of the rule check, on standard error and in the
// log behind its begin line, and routes by the rest with its status as
// ever; also when the rules come from ROUTE.BIN.
TEST(ConfigE2eTest, RunSaysWhichLinesItPassedOver) {
  TempNode node;
  node.WriteConfig("AKAS 21:1/100\r\nTOSERLOCK BUSY " + node.root() + "x.busy\r\n");
  node.WriteRoute(
      "LOGFILE run.log\r\n"
      "IN Sysop@*:240/5 Point@2:240/5.7\r\n"
      "FLAG *@* *@*:240/5.7 +L -S\r\n");
  WriteFile(node.net() + "2.MSG", Msg("Sysop"));
  const std::string config =
      "Warning: HALVEK.CFG line 3 is passed over: AKAS 21:1/100 (did you mean AKA?)\n"
      "Warning: HALVEK.CFG line 4 is passed over: TOSERLOCK BUSY " +
      node.root() + "x.busy (did you mean TOSSERLOCK?)\n";
  const std::string route =
      "Warning: ROUTE.HV line 3 is passed over: FLAG *@* *@*:240/5.7 +L -S (did you mean "
      "FLAGS?)\n";
  auto onStandardError = [](const std::string& lines) {
    std::string err;
    for (size_t at = 0; at < lines.size();) {
      const size_t end = lines.find('\n', at) + 1;
      err += "halvek2: " + lines.substr(at, end - at);
      at = end;
    }
    return err;
  };
  const std::string time = "2026-12-16 10:00:00";
  auto logged = [&](const std::string& lines) {
    std::string log = "+ 16 Dec 10:00:00 begin, Halvek V0.93\xE1\n";
    for (size_t at = 0; at < lines.size();) {
      const size_t end = lines.find('\n', at) + 1;
      log += "! 16 Dec 10:00:00 " + lines.substr(at, end - at);
      at = end;
    }
    return log;
  };

  RunResult r = node.Run({"-n"}, time);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, onStandardError(config + route));
  EXPECT_NE(r.out.find("   " + route), std::string::npos) << r.out;

  // The run compiles ROUTE.HV; the next one loads ROUTE.BIN and says the
  // same. Either routes by the IN rule.
  for (const char* pass : {"compiled", "from ROUTE.BIN"}) {
    SCOPED_TRACE(pass);
    std::remove((node.prog() + "run.log").c_str());
    WriteFile(node.net() + "2.MSG", Msg("Sysop"));
    const bool compiled = std::string(pass) == "compiled";
    const std::string bin = compiled ? "" : ReadFile(node.prog() + "ROUTE.BIN");
    const int64_t binTime = compiled ? 0 : MTime(node.prog() + "ROUTE.BIN");
    r = node.Run({}, time);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, onStandardError(config + route));
    const std::string log = ReadFile(node.prog() + "run.log");
    EXPECT_NE(log.find("\n\n" + logged(config + route) + "* 16 Dec"), std::string::npos) << log;
    EXPECT_EQ(log.find("Warning", log.find(route) + route.size()), std::string::npos) << log;
    if (!compiled) {
      EXPECT_EQ(ReadFile(node.prog() + "ROUTE.BIN"), bin);
      EXPECT_EQ(MTime(node.prog() + "ROUTE.BIN"), binTime);
    }
    // Routed by the IN rule; --forget reads the rules too.
    const std::string routed = ReadFile(node.net() + "2.MSG");
    EXPECT_EQ(routed.substr(36, 5), "Point");
    r = node.Run({"--forget", "2.MSG"}, time);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, onStandardError(config + route));
  }

  // A renumbering reads HALVEK.CFG only and keeps no log.
  r = node.Run({"-r"}, time);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, onStandardError(config));
}

// A tosser's lock that cannot work is a warning of the rule check: a remark
// written behind its path, which becomes part of it, a directory that is not
// there, and a CrashMail lock without the configuration it is made beside.
TEST(ConfigE2eTest, CheckWarnsOfATosserLockThatCannotWork) {
  TempNode node;
  node.WriteRoute("KILL *@* Robot@*\r\n");
  const std::string root = node.root();
  WriteFile(root + "crashmail.prefs", "");
  std::filesystem::create_directory(root + "prefs");
  struct Case {
    std::string lock, warning;  // no warning: the check passes
  } cases[] = {
      {"BUSY " + root + "crashmail.prefs.busy   ; CrashMail II",
       "The tosser's lock \"" + root +
           "crashmail.prefs.busy   ; CrashMail II\" holds \" ;\": HALVEK.CFG has no remarks "
           "behind a value, the remark is part of the path (write it on a line of its own)"},
      {"BUSY " + root + "ftn/crashmail.prefs.busy", "The directory " + root +
                                                        "ftn of the tosser's lock " + root +
                                                        "ftn/crashmail.prefs.busy does not exist"},
      {"FCNTL " + root + "lock/husky.lock", "The directory " + root + "lock of the tosser's lock " +
                                                root + "lock/husky.lock does not exist"},
      {"FCNTL " + root + "crashmail.prefs/husky.lock",
       "The directory " + root + "crashmail.prefs of the tosser's lock " + root +
           "crashmail.prefs/husky.lock is not a directory"},
      {"BUSY " + root + "prefs/crashmail.prefs.busy",
       "The tosser's configuration " + root + "prefs/crashmail.prefs of the lock " + root +
           "prefs/crashmail.prefs.busy does not exist: no tosser takes this lock"},
      {"BUSY " + root + "crashmail.prefs.busy", ""},
      {"BUSY " + root + "prefs/tosser.lock", ""},  // no .busy: no configuration to look for
      {"FCNTL " + root + "husky.lock", ""},        // made by the first run that takes it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    node.WriteConfig("TOSSERLOCK " + c.lock + "\r\n");
    RunResult r = node.Run({"--check"});
    if (c.warning.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(", waited for up to 60 s\n   Warning: " + c.warning + "\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "halvek2: Warning: " + c.warning + "\n");
    EXPECT_NE(r.out.find("\n   1 rules, no errors, 1 warning.\n"), std::string::npos) << r.out;
  }
}

// The configurations the documentation shows, on a node laid out as they
// say (their absolute paths below the scratch directory, the directories
// there, CrashMail's configuration beside its lock), pass the rule check
// without a warning: the README's lines (each of its TOSSERLOCK lines in
// turn) and the example node's files.
TEST(ConfigE2eTest, DocumentedConfigurationsPassTheCheck) {
  const std::string source = std::string(HALVEK_SOURCE_DIR) + "/";
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    return out;
  };
  auto firstWord = [](const std::string& line) { return line.substr(0, line.find(' ')); };
  const std::vector<std::string> configKeywords{"NETDIR",  "MAINAKA",    "AKA",       "MSGRENUM",
                                                "CHARSET", "TOSSERLOCK", "TOSSERWAIT"};
  const std::vector<std::string> routeKeywords{"TODO", "IN",  "OUT",  "FLAGS",
                                               "CC",   "CC2", "KILL", "LOGFILE"};
  auto isOneOf = [](const std::vector<std::string>& keywords, const std::string& word) {
    return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
  };

  struct Setup {
    std::string what;
    std::vector<std::string> config, route;
  };
  std::vector<Setup> setups;
  // The README's indented lines that are entries.
  Setup readme{"README.md", {}, {}};
  std::vector<std::string> locks;
  for (const std::string& line : lines(ReadFile(source + "README.md"))) {
    if (!line.starts_with("    ")) continue;
    const std::string entry = line.substr(4);
    if (firstWord(entry) == "TOSSERLOCK") locks.push_back(entry);
    else if (isOneOf(configKeywords, firstWord(entry))) readme.config.push_back(entry);
    else if (isOneOf(routeKeywords, firstWord(entry))) readme.route.push_back(entry);
  }
  ASSERT_FALSE(readme.config.empty());
  ASSERT_FALSE(readme.route.empty());
  ASSERT_FALSE(locks.empty());
  for (const std::string& lock : locks) {
    Setup s = readme;
    s.what += ": " + lock;
    s.config.push_back(lock);
    setups.push_back(s);
  }
  setups.push_back({"examples/node", lines(ReadFile(source + "examples/node/HALVEK.CFG")),
                    lines(ReadFile(source + "examples/node/ROUTE.HV"))});

  for (Setup& s : setups) {
    SCOPED_TRACE(s.what);
    TempNode node;
    const std::string root = node.root();
    // An absolute path of an entry lies below the scratch directory, and
    // the node there is laid out as the documentation says.
    auto place = [&](std::vector<std::string>& file) {
      std::string text;
      for (std::string& line : file) {
        if (!line.starts_with(";")) {
          for (size_t at = line.find(" /"); at != std::string::npos;
               at = line.find(" /", at + root.size()))
            line.replace(at + 1, 1, root);
        }
        const std::string word = firstWord(line);
        const std::string value = line.substr(line.find(' ') + 1);
        if (word == "NETDIR") std::filesystem::create_directories(value);
        if (word == "LOGFILE")
          std::filesystem::create_directories(std::filesystem::path(value).parent_path());
        if (word == "TOSSERLOCK") {
          const std::string path = value.substr(value.find(' ') + 1);
          std::filesystem::create_directories(std::filesystem::path(path).parent_path());
          if (value.starts_with("BUSY ") && path.ends_with(".busy"))
            WriteFile(path.substr(0, path.size() - 5), "");
        }
        text += line + "\r\n";
      }
      return text;
    };
    WriteFile(node.prog() + "HALVEK.CFG", place(s.config));
    node.WriteRoute(place(s.route));
    RunResult r = node.Run({"--check"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" rules, no errors.\n"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace halvek::testing
