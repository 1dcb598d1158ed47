// The command line: the switches, one row each in kSwitches, and the parse
// of the arguments into the command they select.
//
// Adding a switch: its Command below and its row in kSwitches (command,
// spellings, help line(s), handler; the help screen lists the rows in table
// order), the handler declared below and defined in run/driver.cpp. A
// command that works on the node enters it there first (EnterNode), and one
// that must write nothing says so there, as --dry-run and --check do.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace halvek {

struct Run;
struct CommandLine;

// What a run does. kFull, the run over the netmail directory, is what no
// argument selects; every other command has its switch.
enum class Command { kFull, kHelp, kVersion, kRenumber, kDryRun, kCheck, kForget };

// What runs a command: it returns the program's exit status.
using CommandHandler = int (*)(Run& run, const CommandLine& line);

// The handlers of the commands (run/driver.cpp): the run over the netmail
// directory (no argument, and -n/--dry-run), the renumbering, the rule
// check, --forget, the version and the help screen.
int RunFullCommand(Run& run, const CommandLine& line);
int RunRenumberCommand(Run& run, const CommandLine& line);
int RunCheckCommand(Run& run, const CommandLine& line);
int RunForgetCommand(Run& run, const CommandLine& line);
int RunVersionCommand(Run& run, const CommandLine& line);
int RunHelpCommand(Run& run, const CommandLine& line);

struct Switch {
  Command command;
  // The spellings the switch is given as, compared byte for byte; the
  // unused places are null.
  const char* spellings[8];
  // Its lines on the help screen, as shown there; the unused place is null.
  const char* help[2];
  // What runs its command.
  CommandHandler handler;
};
inline constexpr Switch kSwitches[] = {
    {Command::kRenumber,
     {"/r", "/R", "-r", "-R", "/C", "/c", "-C", "-c"},
     {"      /R or -R  Renumber Mails only (also /r, -r, /C, -C, /c, -c)"},
     RunRenumberCommand},
    {Command::kDryRun,
     {"-n", "--dry-run"},
     {" -n, --dry-run  Show what a run would do, change nothing"},
     RunFullCommand},
    {Command::kCheck,
     {"--check"},
     {"       --check  Check HALVEK.CFG and ROUTE.HV, list the rules"},
     RunCheckCommand},
    {Command::kForget,
     {"--forget"},
     {"      --forget  FILE...: let the next run route these messages again"},
     RunForgetCommand},
    {Command::kVersion,
     {"-V", "--version"},
     {" -V, --version  Show the version"},
     RunVersionCommand},
    {Command::kHelp,
     {"?", "/?", "-?", "-h", "--help"},
     {"       ? or /?  Help (this Screen)", "    -h, --help  Help (this Screen), also -?"},
     RunHelpCommand},
};

// The row of the switch spelt `arg`; null for an argument that is none.
const Switch* SwitchOf(std::string_view arg);

// The handler of `command`: its switch's, RunFullCommand for kFull.
CommandHandler HandlerOf(Command command);

// What the command line chose beside the command, for the whole run.
struct RunChoices {
  // A dry run (--dry-run): everything a full run shows, nothing written.
  bool dryRun = false;
  // The rule check (--check): a configuration or rule error ends the
  // program with exit status 1 instead of kExitConfig.
  bool checkOnly = false;
};

// The arguments as the run takes them.
struct CommandLine {
  Command command = Command::kFull;
  // A dry run: -n/--dry-run alone, or beside --forget.
  bool dryRun = false;
  // The messages --forget names (arguments handed in), in their order.
  std::vector<const char*> forgetFiles;
  // Why the arguments are refused (the line on standard error, without the
  // program's name and the pointer to the help screen); empty when they are
  // taken.
  std::string usageError;
};

// Parses the arguments behind the program's name. One switch is taken, and
// -n/--dry-run beside --forget. Switches may stand anywhere on the line;
// with --forget every other argument is a message, but one that begins
// with '-' and is no switch, and "--" ends the switches: every argument
// behind it is a message, whatever its name. An argument that is no switch,
// a second command, or a message without --forget is a usage error.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace halvek
