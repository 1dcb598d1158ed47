// The command line: the switch an argument names and the parse of the
// arguments.
#include "run/command_line.h"

namespace halvek {
namespace {

CommandLine Refused(std::string why) {
  CommandLine line;
  line.usageError = std::move(why);
  return line;
}

// The argument that ends the switches: every one behind it is a file.
constexpr std::string_view kEndOfSwitches = "--";

}  // namespace

const Switch* SwitchOf(std::string_view arg) {
  for (const Switch& s : kSwitches)
    for (const char* spelling : s.spellings)
      if (spelling != nullptr && arg == spelling) return &s;
  return nullptr;
}

CommandHandler HandlerOf(Command command) {
  for (const Switch& s : kSwitches)
    if (s.command == command) return s.handler;
  return RunFullCommand;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  // Whether --forget stands among the switches: then every other argument
  // that is no switch is a file, wherever it stands.
  bool forget = false;
  for (int i = 0; i < argc && argv[i] != kEndOfSwitches; ++i) {
    const Switch* s = SwitchOf(argv[i]);
    forget = forget || (s != nullptr && s->command == Command::kForget);
  }
  CommandLine line;
  const Switch* chosen = nullptr;  // the command's switch, -n aside
  bool anySwitch = false;
  bool switches = true;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (switches && arg == kEndOfSwitches) {
      switches = false;
      continue;
    }
    const Switch* s = switches ? SwitchOf(arg) : nullptr;
    if (s == nullptr) {
      // A name that starts as a switch does and is none is refused: a file
      // so named is given behind "--".
      const bool looksLikeSwitch = switches && arg.size() > 1 && arg[0] == '-';
      if (forget && !looksLikeSwitch) {
        line.forgetFiles.push_back(argv[i]);
        continue;
      }
      const bool unexpected = !looksLikeSwitch && (anySwitch || !switches);
      return Refused(std::string(unexpected ? "unexpected" : "unknown") + " argument '" + argv[i] +
                     "'");
    }
    anySwitch = true;
    // One command, and -n/--dry-run once, alone or beside --forget.
    const bool dry = s->command == Command::kDryRun;
    const bool second =
        dry ? line.dryRun || (chosen != nullptr && chosen->command != Command::kForget)
            : chosen != nullptr || (line.dryRun && s->command != Command::kForget);
    if (second) return Refused(std::string("unexpected argument '") + argv[i] + "'");
    if (dry) line.dryRun = true;
    else chosen = s;
  }
  line.command = chosen != nullptr ? chosen->command
                 : line.dryRun     ? Command::kDryRun
                                   : Command::kFull;
  if (line.command == Command::kForget && line.forgetFiles.empty())
    return Refused("--forget needs the messages to forget");
  return line;
}

}  // namespace halvek
