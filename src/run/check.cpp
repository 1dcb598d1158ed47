#include "run/check.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "msg/jam_base.h"
#include "platform/console.h"
#include "platform/file_helpers.h"
#include "platform/names.h"
#include "route/route_file.h"
#include "run/config.h"
#include "run/enter_netmail.h"
#include "run/exit.h"
#include "run/netmail_dir.h"
#include "run/passed_over.h"
#include "run/reports.h"
#include "run/run.h"
#include "run/screens.h"
#include "run/start_finish.h"
#include "text/text.h"

namespace halvek {
namespace {

std::string Kind(std::string_view kind) {
  std::string k(kind);
  k.resize(6, ' ');
  return "   " + k;
}

// The names of the rules are UTF-8 and shown so.
void Line(Console& con, std::string_view kind, const std::string& rule) {
  con.WriteLineUtf8(Kind(kind) + rule);
}

// A line of what was read: its label in a column of its own.
void Value(Console& con, std::string_view label, const std::string& value) {
  std::string l(label);
  l.resize(12, ' ');
  con.WriteLine("   " + l + value);
}

// How the home was found (see FindHome).
std::string HomeText(const HomeDirs& home) {
  if (!home.halvekDir.empty()) return home.configDir + " (HALVEK_DIR)";
  if (home.configDir == home.programDir) return home.configDir + " (the program's directory)";
  return home.configDir + " (the installed layout)";
}

// The NETDIR line of a JAM base: its messages counted, or a warning with
// the base's own error when it cannot be read. Returns the warnings (0 or 1).
size_t ShowJamBase(Run& run, const NetmailDirectory& found) {
  Console& con = run.console;
  const std::string& netDir = run.config.netDir;
  JamBase base(run.env);
  const Status opened = base.Open(found.jamDir, found.jamName);
  if (!opened.ok()) {
    Value(con, "NETDIR", netDir + ": JAM message base, cannot be read");
    con.SetColor(kYellow);
    con.WriteErrorLine("   Warning: JAM message base " + netDir + ": " + opened.ToString());
    con.SetColor(kWhite);
    return 1;
  }
  const JamCounts counts = base.Counts();
  base.Close();
  Value(con, "NETDIR",
        netDir + ": JAM message base, " + std::to_string(counts.entries) +
            (counts.entries == 1 ? " message (" : " messages (") + std::to_string(counts.active) +
            " active, " + std::to_string(counts.deleted) + " deleted)");
  return 0;
}

// What keeps the tosser's lock from working, each a warning: a remark
// written behind the path (HALVEK.CFG has no remarks behind a value: it is
// part of the path), a directory of the lock that does not exist (no lock
// can be made there), and a BUSY lock NAME.busy whose tosser configuration
// NAME does not exist (the tosser makes its lock beside that file, so no
// tosser would wait for this one). Returns the warnings shown.
size_t ShowTosserLockWarnings(Run& run) {
  const NodeConfig& config = run.config;
  if (config.tosserLockForm == TosserLockForm::kNone) return 0;
  const std::string& path = config.tosserLockPath;
  std::string warning;
  FileInfo info;
  const std::string dir = DirectoryOf(path);
  constexpr std::string_view kBusy = ".busy";
  if (path.find(" ;") != std::string::npos) {
    warning = "The tosser's lock \"" + path +
              "\" holds \" ;\": HALVEK.CFG has no remarks behind a value, the remark is part of "
              "the path (write it on a line of its own)";
  } else if (const IoError err = Stat(run.env, dir, &info); err == ENOENT || err == ENOTDIR) {
    warning = "The directory " + dir + " of the tosser's lock " + path + " does not exist";
  } else if (err == 0 && !info.isDir) {
    warning = "The directory " + dir + " of the tosser's lock " + path + " is not a directory";
  } else if (err == 0 && config.tosserLockForm == TosserLockForm::kBusyFile &&
             path.size() > kBusy.size() && path.ends_with(kBusy)) {
    const std::string tosserConfig = path.substr(0, path.size() - kBusy.size());
    const IoError configErr = Stat(run.env, tosserConfig, &info);
    if (configErr == ENOENT || configErr == ENOTDIR)
      warning = "The tosser's configuration " + tosserConfig + " of the lock " + path +
                " does not exist: no tosser takes this lock";
  }
  if (warning.empty()) return 0;
  Console& con = run.console;
  con.SetColor(kYellow);
  con.WriteErrorLine("   Warning: " + warning);
  con.SetColor(kWhite);
  return 1;
}

// The values of HALVEK.CFG as the run understood them, NETDIR with the
// state of the directory or the JAM base it names as resolved on disk.
// Returns the warnings shown (a JAM base that cannot be read, a tosser's
// lock that cannot work).
size_t ShowConfiguration(Run& run) {
  const HomeDirs& home = run.home;
  const NodeConfig& config = run.config;
  Console& con = run.console;
  con.SetColor(kWhite);
  Value(con, "Home", HomeText(home));
  if (home.stateDir != home.configDir) Value(con, "State", home.stateDir);
  Value(con, "Read", ResolveFileName(run.env, home.configDir + kConfigFileName));
  Value(con, "Read", ResolveFileName(run.env, home.configDir + kRouteFileName));
  size_t warnings = 0;
  const NetmailDirectory found = ResolveNetmailDirectory(run.env, config.netDir);
  if (config.netDir.empty()) {
    Value(con, "NETDIR", "(none)");
  } else if (found.jam()) {
    warnings += ShowJamBase(run, found);
  } else {
    const std::string problem = DirectoryProblem(run.env, found.path);
    Value(con, "NETDIR", config.netDir + " (" + (problem.empty() ? "exists" : problem) + ")");
  }
  const std::string& mainAka = config.own.mainAka;
  if (mainAka.empty()) Value(con, "MAINAKA", "(none)");
  else if (!IsSystemAddress(mainAka)) Value(con, "MAINAKA", mainAka + " (no FidoNet address)");
  else Value(con, "MAINAKA", mainAka);
  for (const std::string& aka : config.own.akas)
    Value(con, "AKA", IsSystemAddress(aka) ? aka : aka + " (no FidoNet address)");
  if (config.renumberOnExit && found.jam() && !config.netDir.empty())
    Value(con, "MSGRENUM", "YES (does not apply to a JAM message base)");
  else Value(con, "MSGRENUM", config.renumberOnExit ? "YES" : "NO");
  Value(con, "CHARSET",
        config.charsetNamed ? std::string(config.charset->name()) : "CP437 (the default)");
  if (config.tosserLockForm != TosserLockForm::kNone) {
    Value(con, "TOSSERLOCK",
          std::string(config.tosserLockForm == TosserLockForm::kFcntl ? "FCNTL " : "BUSY ") +
              config.tosserLockPath + ", waited for up to " + std::to_string(config.tosserWait) +
              " s");
    warnings += ShowTosserLockWarnings(run);
  } else {
    // Without the lock a tosser working at the same moment can strand,
    // cut or overwrite mail unseen: only a run between its toss and its
    // scan is safe.
    Value(con, "TOSSERLOCK", "(none): run Halvek only after the tosser, in one");
    Value(con, "", "script with it, never beside it on its own timer");
  }
  con.NewLine();
  return warnings;
}

// The lines a run passes over, each warned of: those of HALVEK.CFG
// (run.configPassedOver), then those of ROUTE.HV as the compiler comes to
// them, before an invalid entry ends the check. Compiles ROUTE.HV into the
// tables; *warningCount is how many warnings there were.
Exit CompileWithWarnings(Run& run, size_t* warningCount) {
  Console& con = run.console;
  size_t warnings = 0;
  con.SetColor(kYellow);
  for (const PassedOverLine& p : run.configPassedOver) {
    con.WriteErrorLine("   " + PassedOverWarning(PassedOverFile::kConfig, p));
    ++warnings;
  }
  const PassedOverFn warn = [&](size_t line, std::string_view text) {
    con.SetColor(kYellow);
    con.WriteErrorLineUtf8("   " +
                           PassedOverWarning(PassedOverFile::kRoute, {line, std::string(text)}));
    con.SetColor(kLightGreen);
    ++warnings;
  };

  run.tables.header = RouteHeader{};
  run.todo = kDefaultTodo;
  con.SetColor(kLightGreen);
  if (Exit end = CompileRulesForRun(run, &warn)) return end;
  if (warnings != 0) con.NewLine();
  *warningCount = warnings;
  return {};
}

// The TODO order, the log and every rule as the program understood them;
// returns how many rules there are.
size_t ListRules(Run& run) {
  Console& con = run.console;
  const RouteTables& t = run.tables;
  con.SetColor(kWhite);
  con.WriteLine(Kind("TODO") + run.todo);
  con.WriteLine(Kind("LOG") + (t.logEnabled() ? std::string(t.logPath()) : std::string("none")));
  con.SetColor(kLightGrey);
  size_t rules = 0;
  t.ForEachTable([&]<typename Rule>(const std::vector<Rule>& table) {
    for (const Rule& r : table) {
      EntryText entry = RuleEntryText(r);
      Line(con, entry.keyword, entry.fields);
    }
    rules += table.size();
  });
  return rules;
}

}  // namespace

Exit CheckRules(Run& run) {
  const std::string& configDir = run.home.configDir;
  Console& con = run.console;
  ShowHeader(run);
  con.SetColor(kWhite);
  con.WriteLine("   Checking " + configDir + kConfigFileName + " and " + configDir +
                kRouteFileName);
  con.NewLine();

  const size_t baseWarnings = ShowConfiguration(run);

  size_t warnings = 0;
  if (Exit end = CompileWithWarnings(run, &warnings)) return end;
  warnings += baseWarnings;
  if (Exit end = CheckConfiguration(run, true)) return end;
  if (Exit end = EnterNetmailDirectory(run)) return end;

  const size_t rules = ListRules(run);
  con.NewLine();
  con.SetColor(kWhite);
  std::string summary = "   " + std::to_string(rules) + " rules, no errors";
  if (warnings != 0)
    summary += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  con.WriteLine(summary + ".");
  con.SetColor(kLightGrey);
  return Exit(warnings == 0 ? 0 : 1);
}

}  // namespace halvek
