// The command line: the switch an argument names and the parse of the
// arguments.
#include "run/command_line.h"

namespace halvek {
namespace {

// The command of the switch spelt `arg`; kFull (which no switch selects)
// for an argument that is none, and for a missing one.
Command CommandOf(const char* arg) {
  const Switch* s = arg == nullptr ? nullptr : SwitchOf(arg);
  return s == nullptr ? Command::kFull : s->command;
}

CommandLine Refused(std::string why) {
  CommandLine line;
  line.usageError = std::move(why);
  return line;
}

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
  CommandLine line;
  const char* arg = argc > 0 ? argv[0] : nullptr;
  if (arg != nullptr) {
    const Switch* s = SwitchOf(arg);
    if (s == nullptr) return Refused(std::string("unknown argument '") + arg + "'");
    line.command = s->command;
  }
  // --forget takes every argument behind it as a file; the dry run's switch
  // may stand right before it or right behind it.
  int firstFile = 0;
  line.dryRun = line.command == Command::kDryRun;
  if (line.command == Command::kForget) {
    firstFile = 1;
    if (argc > 1 && CommandOf(argv[1]) == Command::kDryRun) {
      line.dryRun = true;
      firstFile = 2;
    }
  } else if (line.dryRun && argc > 1 && CommandOf(argv[1]) == Command::kForget) {
    line.command = Command::kForget;
    firstFile = 2;
  }
  if (firstFile != 0) {
    if (firstFile >= argc) return Refused("--forget needs the messages to forget");
    line.forgetFiles = std::span(argv + firstFile, static_cast<size_t>(argc - firstFile));
  } else if (argc > 1) {
    return Refused(std::string("unexpected argument '") + argv[1] + "'");
  }
  return line;
}

}  // namespace halvek
