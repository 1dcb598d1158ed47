// The screen as a sysop sees it: halvek2 in a real terminal (tmux) with a
// UTF-8 locale, and its plain output into a pipe.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/node.h"

namespace halvek::testing {
namespace {

std::string Capture(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A node with four messages: readdressed, untouched, deleted, and one whose
// file name holds a control byte (0x07).
void Populate(TempNode& node) {
  node.WriteConfig();
  node.WriteRoute("IN Sysop@*:*/*.* Point&Seven@2:240/5.7\r\nKILL *@* Robot@*\r\n");
  MsgSpec spec;
  spec.text = "\x01INTL 2:240/5 2:240/7\rHi\r";
  for (auto [name, to] : {std::pair{"2.MSG", "Sysop"},
                          {"3.MSG", "Nobody"},
                          {"4.MSG", "Robot"},
                          {"5\x07.MSG", "Sysop"}}) {
    spec.to = to;
    WriteFile(node.net() + name, MakeMessage(spec));
  }
}

// U+2500, the PC's 0xC4, behind a blank.
const std::string kLine = std::string(" ").append(Repeat("\xE2\x94\x80", 74));

// A tmux server of the node's own, its socket in the node's directory, that
// runs halvek2 in a terminal of 100 by 30 in a UTF-8 locale. The server is
// stopped on every way out of the test: asked to end, then killed by its
// process id.
class Terminal {
 public:
  explicit Terminal(const TempNode& node) : tmux_("tmux -S " + node.root() + "tmux.sock ") {
    started_ =
        std::system((tmux_ +
                     "-f /dev/null new-session -d -x 100 -y 30 -e LANG=C.UTF-8 -e "
                     "LC_ALL=C.UTF-8 'cd " +
                     node.root() + " && env -u NO_COLOR " + node.prog() + "halvek2; sleep 60'")
                        .c_str()) == 0;
    if (started_) server_ = std::atol(Capture(tmux_ + "display-message -p '#{pid}'").c_str());
  }
  ~Terminal() {
    if (!started_) return;
    std::system((tmux_ + "kill-server 2>/dev/null").c_str());
    if (server_ > 0) ::kill(static_cast<pid_t>(server_), SIGKILL);
  }
  bool started() const { return started_; }

  // The screen once the run has shown its count (or after ten seconds).
  std::string Screen() {
    std::string screen;
    for (int i = 0; i < 200 && screen.find("messages scanned!") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      screen = Capture(tmux_ + "capture-pane -p -t 0");
    }
    return screen;
  }
  std::string Colours() { return Capture(tmux_ + "capture-pane -p -e -t 0"); }

 private:
  std::string tmux_;
  bool started_ = false;
  long server_ = 0;
};

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TEST(TerminalTest, ScreenInAUtf8Terminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is missing";
  TempNode node;
  Populate(node);
  Terminal terminal(node);
  ASSERT_TRUE(terminal.started());
  const std::string screen = terminal.Screen();
  const std::string colours = terminal.Colours();

  // The header as Unicode, the status line of 3.MSG overwritten by 4.MSG,
  // the action lines at column length(name) + 19, the control byte of the
  // last name shown as its PC glyph (U+2022), one column wide.
  EXPECT_EQ(screen.substr(0, screen.find("\n\n\n\n")),
            "\n" + kLine + "\n   Halvek V0.93\xC3\x9F\n" + kLine +
                "\n\n"
                "   Processing: 2.MSG...Readressed to Point Seven@2:240/5.7\n"
                "   Processing: 4.MSG...Message deleted!\n"
                "   Processing: 5\xE2\x80\xA2.MSG...Readressed to Point Seven@2:240/5.7\n"
                "\n\n   Finished!\n\n   4 messages scanned!");
  // Colours: separator 8, title 15, status 11, actions 10, counts 14.
  for (const std::string& piece :
       {"\x1b[90m " + Repeat("\xE2\x94\x80", 3), std::string("\x1b[97m   Halvek V0.93"),
        std::string("\x1b[96m   Processing: 4.MSG...\x1b[92mMessage deleted!"),
        std::string("\x1b[93m   4 messages scanned!")})
    EXPECT_NE(colours.find(piece), std::string::npos) << piece;
}

// An error line, which also goes to standard error, stands once on the
// screen where standard error is that very terminal.
TEST(TerminalTest, ErrorLineOnceInATerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is missing";
  TempNode node;
  Populate(node);
  WriteFile(node.net() + "15.msg", "");
  Terminal terminal(node);
  ASSERT_TRUE(terminal.started());
  const std::string screen = terminal.Screen();
  const std::string line = "   Error: 15.msg is too short to be a message, skipped!\n";
  EXPECT_NE(screen.find("   Processing: 15.msg...\n" + line), std::string::npos) << screen;
  EXPECT_EQ(screen.find("15.msg is too short", screen.find(line) + line.size()), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("halvek2:"), std::string::npos) << screen;
}

TEST(TerminalTest, PlainOutputIntoAPipe) {
  TempNode node;
  Populate(node);
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.find("   Processing")),
            "   Processing: 2.MSG...Readressed to Point Seven@2:240/5.7\n"
            "   Processing: 4.MSG...Message deleted!\n"
            "   Processing: 5?.MSG...Readressed to Point Seven@2:240/5.7\n"
            "   \n \n   Finished!\n\n   4 messages scanned!\n");
  // The file keeps the byte of its name; the log would too.
  EXPECT_TRUE(Exists(node.net() + "5\x07.MSG"));
}

TEST(TerminalTest, NoColorKeepsATerminalPlain) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is missing";
  TempNode node;
  Populate(node);
  std::string out = Capture("cd " + node.root() + " && NO_COLOR=1 LC_ALL=C.UTF-8 script -qec " +
                            node.prog() + "halvek2 /dev/null");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("Processing: 4.MSG...Message deleted!"), std::string::npos) << out;
}

// Under cron's environment (env -i: no locale, so the C locale) every byte
// on standard output and standard error is ASCII: the box lines as "-", the
// beta sign as "ss", the names of the rules by their letters; a warning
// holding a rule's name too. A UTF-8 locale shows them in Unicode.
TEST(TerminalTest, OutputShowsWhatTheLocaleCanShow) {
  struct Case {
    const char* locale;  // "" for none at all
    const char* separator;
    const char* version;
    const char* name;
  };
  for (const Case& c : {Case{"", "-", "V0.93ss", "Jurgen Gross"},
                        Case{"C.UTF-8", "\u2500", "V0.93\u00DF", "J\u00FCrgen Gro\u00DF"}}) {
    SCOPED_TRACE(*c.locale != '\0' ? c.locale : "env -i");
    if (*c.locale != '\0') {
      locale_t utf8 = ::newlocale(LC_CTYPE_MASK, c.locale, nullptr);
      if (utf8 == nullptr) {
        std::printf("skipped: the locale %s is not installed\n", c.locale);
        continue;
      }
      ::freelocale(utf8);
    }
    const bool ascii = *c.locale == '\0';
    TempNode node;
    node.bareEnvironment = true;
    node.locale = c.locale;
    node.WriteConfig();
    // A line passed over, which the rule check warns of with its name.
    node.WriteRoute("OUT *@* *@* J\u00FCrgen&Gro\u00DF\r\nFLAG J\u00FCrgen\r\n");
    MsgSpec spec;
    spec.text = "\x01INTL 2:240/5 2:240/7\rHi\r";
    WriteFile(node.net() + "2.MSG", MakeMessage(spec));
    std::string separator = " ";
    for (int i = 0; i < 74; ++i) separator += c.separator;
    const std::string header =
        "\n" + separator + "\n   Halvek " + c.version + "\n" + separator + "\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-?"}, {"--version"}, {"--check"}, {}}) {
      SCOPED_TRACE(args.empty() ? "a run" : args[0]);
      RunResult r = node.Run(args);
      EXPECT_EQ(r.status, args.size() == 1 && args[0] == "--check" ? 1 : 0) << r.out << r.err;
      if (args.size() == 1 && args[0] == "--version") {
        EXPECT_EQ(r.out, std::string("Halvek ") + c.version + " (halvek2)\n");
      } else {
        EXPECT_TRUE(r.out.starts_with(header)) << r.out;
      }
      if (args.empty()) {
        EXPECT_NE(r.out.find(std::string("Changed name of sender to ") + c.name + "\n"),
                  std::string::npos)
            << r.out;
      }
      if (args.size() == 1 && args[0] == "--check") {
        EXPECT_NE(
            r.err.find(std::string("is passed over: FLAG ") + (ascii ? "Jurgen" : "J\u00FCrgen")),
            std::string::npos)
            << r.err;
      }
      if (ascii) {
        for (const std::string* stream : {&r.out, &r.err})
          for (unsigned char byte : *stream) ASSERT_LT(byte, 0x80) << *stream;
      }
    }
  }
}

}  // namespace
}  // namespace halvek::testing
