#include "run/driver.h"

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standard_error.h"
#include "run/check.h"
#include "run/command_line.h"
#include "run/config.h"
#include "run/end_of_run.h"
#include "run/exit.h"
#include "run/forget.h"
#include "run/home.h"
#include "run/message_pass.h"
#include "run/reports.h"
#include "run/screens.h"
#include "run/start_finish.h"
#include "text/text.h"

namespace halvek {
namespace {

// How a command enters the node.
enum class NodeUse {
  kRun,       // HALVEK.CFG checked whole: the run, --forget
  kRenumber,  // a renumbering writes no address: it needs NETDIR only
  kCheck,     // the rule check: nothing written, HALVEK.CFG checked by the check
};

// The start of a command that works on the node: the home found, HALVEK.CFG
// read and checked as the command needs it. The lines of HALVEK.CFG it
// passes over are kept in run.configPassedOver for their warnings.
Exit EnterNode(Run& run, const CommandLine& line, NodeUse use) {
  run.choices.dryRun = line.dryRun;
  run.choices.checkOnly = use == NodeUse::kCheck;
  // Nothing is written in a dry run or a check, wherever the code would
  // write.
  run.guard.SetReadOnly(run.choices.dryRun || run.choices.checkOnly);
  FindHome(run.env, run.home);
  const PassedOverFn collect = [&](size_t number, std::string_view text) {
    run.configPassedOver.push_back({number, std::string(text)});
  };
  if (Exit end = ReadConfiguration(run, &collect)) return end;
  if (use != NodeUse::kCheck) {
    if (Exit end = CheckConfiguration(run, use != NodeUse::kRenumber)) return end;
  }
  // A current directory that cannot be read ends the run before it starts.
  std::string startDir;
  if (IoError err = run.env.CurrentDir(&startDir))
    return FatalError(run, Status::IoFailure(err, "reading the current directory", "."));
  return {};
}

// Memory that ran out where no Status carries it (an allocation of the
// library's, as a string of a message's bytes): reported as memory that runs
// out for the message buffers is, with its exit status (ENOMEM). Returns
// that status.
int OutOfMemory(Run& run) {
  try {
    return FatalError(run, Status::NoMemory("allocating", "memory")).status();
  } catch (const std::bad_alloc&) {
    // Not even the report could be made; the status still tells.
  }
  return ENOMEM;
}

// The arguments and the command they select, run; returns the exit status
// it ended with.
int RunArguments(Run& run, int argc, const char* const* argv) {
  // The arguments first: one the program does not know, or a second one,
  // ends it before anything is read or written.
  const CommandLine line = ParseCommandLine(argc, argv);
  if (!line.usageError.empty()) return UsageError(run, line.usageError).status();
  if (!run.home.programDir.empty()) AddSeparator(run.home.programDir);
  run.lastMsgIdStamp = 0;
  return HandlerOf(line.command)(run, line);
}

}  // namespace

int RunProgram(Run& run, int argc, const char* const* argv) {
  int status = kExitOk;
  SetProgramName(run.build.programName);
  try {
    status = RunArguments(run, argc, argv);
  } catch (const std::bad_alloc&) {
    status = OutOfMemory(run);
  }
  // The tosser's lock goes on every end, a fatal I/O error's and memory
  // that ran out too; one that cannot be let go is an error of its own,
  // unless the run ended with one already. The log, the netmail directory
  // and a message close themselves with the run.
  try {
    if (Exit end = ReleaseTosserLock(run); end && status == kExitOk) status = end.status();
  } catch (const std::bad_alloc&) {
    if (status == kExitOk) status = OutOfMemory(run);
  }
  run.console.Flush();
  return status;
}

int RunFullCommand(Run& run, const CommandLine& line) {
  if (Exit end = EnterNode(run, line, NodeUse::kRun)) return end.status();
  return FullRun(run).status();
}

int RunRenumberCommand(Run& run, const CommandLine& line) {
  if (Exit end = EnterNode(run, line, NodeUse::kRenumber)) return end.status();
  return RenumberOnly(run).status();
}

int RunCheckCommand(Run& run, const CommandLine& line) {
  if (Exit end = EnterNode(run, line, NodeUse::kCheck)) return end.status();
  return CheckRules(run).status();
}

int RunForgetCommand(Run& run, const CommandLine& line) {
  if (Exit end = EnterNode(run, line, NodeUse::kRun)) return end.status();
  return ForgetRun(run, line.forgetFiles).status();
}

int RunVersionCommand(Run& run, const CommandLine&) {
  VersionLine(run);
  return kExitOk;
}

int RunHelpCommand(Run& run, const CommandLine&) {
  HelpScreen(run);
  return kExitOk;
}

int RunProgram(Run& run, std::initializer_list<const char*> args) {
  return RunProgram(run, static_cast<int>(args.size()), args.begin());
}

int RunProgram(Run& run, const char* arg) {
  return arg == nullptr ? RunProgram(run, 0, nullptr) : RunProgram(run, 1, &arg);
}

}  // namespace halvek
