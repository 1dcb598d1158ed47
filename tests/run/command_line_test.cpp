// The parse of the command line and the table of switches.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace halvek {
namespace {

// The result is copied into owned strings, so cases are compared by their text. The parser's own
// list holds pointers into the arguments, and equal file names at two addresses would not compare
// equal.
struct Outcome {
  Command command;
  bool dryRun;
  std::vector<std::string> files;
  std::string error;
};

// No program name leads the list: element 0 is already the first real argument. An empty vector
// passes a count of 0, and data() may then be null, so the parser must go by the count.
Outcome Parse(const std::vector<const char*>& args) {
  CommandLine line = ParseCommandLine(static_cast<int>(args.size()), args.data());
  return {line.command, line.dryRun,
          std::vector<std::string>(line.forgetFiles.begin(), line.forgetFiles.end()),
          line.usageError};
}

void ExpectOutcome(const std::vector<const char*>& args, const Outcome& want) {
  // The brackets make an empty argument visible: {""} is traced as "[]", no arguments at all as
  // nothing.
  std::string trace;
  for (const char* a : args) trace += std::string("[") + a + "]";
  SCOPED_TRACE(trace);
  Outcome got = Parse(args);
  EXPECT_EQ(got.error, want.error);
  // After an expected error the other fields carry no meaning, so a refused case may hold anything
  // in them.
  if (!want.error.empty()) return;
  EXPECT_EQ(got.command, want.command);
  EXPECT_EQ(got.dryRun, want.dryRun);
  EXPECT_EQ(got.files, want.files);
}

TEST(CommandLineParseTest, EverySpellingAlone) {
  const struct {
    Command command;
    std::vector<const char*> spellings;
  } cases[] = {
      {Command::kHelp, {"?", "/?", "-?", "-h", "--help"}},
      {Command::kVersion, {"-V", "--version"}},
      {Command::kRenumber, {"/r", "/R", "-r", "-R", "/C", "/c", "-C", "-c"}},
      {Command::kDryRun, {"-n", "--dry-run"}},
      {Command::kCheck, {"--check"}},
  };
  for (const auto& c : cases)
    for (const char* s : c.spellings)
      ExpectOutcome({s}, {c.command, c.command == Command::kDryRun, {}, ""});
  // No arguments at all is a valid call and selects the full run, which has no spelling of its
  // own.
  ExpectOutcome({}, {Command::kFull, false, {}, ""});
}

TEST(CommandLineParseTest, RefusedArguments) {
  const struct {
    std::vector<const char*> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{""}, "unknown argument ''"},
      // Spellings are compared whole and with their case.
      {{"-rR"}, "unknown argument '-rR'"},
      {{"--HELP"}, "unknown argument '--HELP'"},
      {{"-v"}, "unknown argument '-v'"},
      {{"-N"}, "unknown argument '-N'"},
      {{"--bogus", "-r"}, "unknown argument '--bogus'"},
      {{"-r", "extra"}, "unexpected argument 'extra'"},
      {{"--help", "-r"}, "unexpected argument '-r'"},
      {{"-n", "-n"}, "unexpected argument '-n'"},
      {{"--check", "--forget", "a"}, "unexpected argument '--forget'"},
      {{"-r", "--forget", "a"}, "unexpected argument '--forget'"},
      {{"--forget", "a", "-r"}, "unexpected argument '-r'"},
      {{"--forget", "--forget", "a"}, "unexpected argument '--forget'"},
      {{"-n", "--forget", "-n", "a"}, "unexpected argument '-n'"},
      {{"-n", "-r"}, "unexpected argument '-r'"},
      {{"-r", "-n"}, "unexpected argument '-n'"},
      // A switch no program knows is no file: such a file goes behind "--".
      {{"--forget", "a", "--bogus"}, "unknown argument '--bogus'"},
      {{"-x", "--forget", "a"}, "unknown argument '-x'"},
      // Without --forget an argument behind "--" is one too many.
      {{"--", "a"}, "unexpected argument 'a'"},
      {{"-r", "--", "-n"}, "unexpected argument '-n'"},
      {{"--", "--forget", "a"}, "unexpected argument '--forget'"},
      {{"--forget"}, "--forget needs the messages to forget"},
      {{"-n", "--forget"}, "--forget needs the messages to forget"},
      {{"--dry-run", "--forget"}, "--forget needs the messages to forget"},
      {{"--forget", "--dry-run"}, "--forget needs the messages to forget"},
      {{"--forget", "-n"}, "--forget needs the messages to forget"},
      {{"--forget", "--"}, "--forget needs the messages to forget"},
  };
  for (const auto& c : cases) ExpectOutcome(c.args, {Command::kFull, false, {}, c.error});
}

// Switches stand anywhere, as with GNU programs; behind "--" every argument
// is a file, whatever its name.
TEST(CommandLineParseTest, ForgetTakesEveryArgumentThatIsNoSwitch) {
  const struct {
    std::vector<const char*> args;
    bool dryRun;
    std::vector<std::string> files;
  } cases[] = {
      {{"--forget", "a"}, false, {"a"}},
      {{"--forget", "a", "b"}, false, {"a", "b"}},
      {{"-n", "--forget", "a"}, true, {"a"}},
      {{"--dry-run", "--forget", "a", "b"}, true, {"a", "b"}},
      {{"--forget", "-n", "a"}, true, {"a"}},
      {{"--forget", "--dry-run", "a"}, true, {"a"}},
      {{"--forget", "a", "-n"}, true, {"a"}},
      {{"--forget", "2.msg", "--dry-run", "3.msg"}, true, {"2.msg", "3.msg"}},
      {{"a", "--forget", "b"}, false, {"a", "b"}},
      {{"a", "-n", "b", "--forget"}, true, {"a", "b"}},
      {{"--forget", "/abs/path/2.msg", "-"}, false, {"/abs/path/2.msg", "-"}},
      {{"--forget", "--", "-n", "--forget", "--", "-r"}, false, {"-n", "--forget", "--", "-r"}},
      {{"-n", "a", "--forget", "--", "--dry-run"}, true, {"a", "--dry-run"}},
      {{"--forget", "a", "--", "--bogus"}, false, {"a", "--bogus"}},
  };
  for (const auto& c : cases) ExpectOutcome(c.args, {Command::kForget, c.dryRun, c.files, ""});
}

// The files are the arguments themselves, not copies.
TEST(CommandLineParseTest, ForgetFilesPointIntoTheArguments) {
  const char* args[] = {"--forget", "1.MSG", "-n", "2.MSG"};
  CommandLine line = ParseCommandLine(4, args);
  ASSERT_EQ(line.forgetFiles.size(), 2u);
  EXPECT_EQ(line.forgetFiles[0], args[1]);
  EXPECT_EQ(line.forgetFiles[1], args[3]);
}

// Every command but the run without arguments has one row with a help line,
// and no spelling is in two rows (the second could never be chosen).
TEST(CommandLineTableTest, OneRowWithHelpPerCommand) {
  // The list is kept by hand: a new command must be added here, or nothing checks that it has its
  // row.
  for (Command c : {Command::kHelp, Command::kVersion, Command::kRenumber, Command::kDryRun,
                    Command::kCheck, Command::kForget}) {
    int rows = 0;
    for (const Switch& s : kSwitches)
      if (s.command == c) {
        ++rows;
        // This must stop the test, as the next line builds a string from the pointer, which must
        // not be null.
        ASSERT_NE(s.help[0], nullptr) << static_cast<int>(c);
        EXPECT_NE(std::string(s.help[0]), "");
        EXPECT_NE(s.spellings[0], nullptr);
      }
    EXPECT_EQ(rows, 1) << static_cast<int>(c);
  }
  // The set holds strings, not pointers, since the same spelling in two rows may lie at two
  // addresses.
  std::set<std::string> seen;
  for (const Switch& s : kSwitches) {
    EXPECT_NE(s.command, Command::kFull);
    // Rows with fewer spellings than the array has room for leave null entries, which are skipped.
    for (const char* spelling : s.spellings)
      if (spelling != nullptr) {
        EXPECT_TRUE(seen.insert(spelling).second) << spelling;
        // SwitchOf must return the row of the table itself, so the loop takes s by reference; the
        // address of a copy would never match.
        EXPECT_EQ(SwitchOf(spelling), &s) << spelling;
      }
  }
}

}  // namespace
}  // namespace halvek
