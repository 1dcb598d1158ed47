#include "run/check.h"

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/names.h"
#include "route/route_file.h"
#include "run/driver.h"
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

}  // namespace

int CheckRules(Run& run) {
  RunSetup& st = run.setup;
  Console& con = run.console;
  ShowHeader(run);
  con.SetColor(kWhite);
  con.WriteLine("   Checking " + st.configDir + kConfigFileName + " and " + st.configDir +
                kRouteFileName);
  con.NewLine();

  run.tables.header = RouteBinHeader{};
  st.todo = kDefaultTodo;
  con.SetColor(kLightGreen);
  CompileRouteFile(run);

  st.netmailDir = UpperCase(st.netDir);
  if (!st.netmailDir.empty() && st.netmailDir.back() == kSeparator) st.netmailDir.pop_back();
  std::string path = st.netmailDir.empty() && !st.netDir.empty() ? "/" : ResolvePath(run.env, st.netmailDir);
  std::string problem = st.netDir.empty() ? "does not exist" : DirectoryProblem(run.env, path);
  if (!problem.empty()) {
    DirectoryError(run, st.netmailDir, problem);
    EndProgram(1);
  }

  const RouteTables& t = run.tables;
  con.SetColor(kWhite);
  con.WriteLine(Kind("TODO") + st.todo);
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
  con.NewLine();
  con.SetColor(kWhite);
  con.WriteLine("   " + std::to_string(rules) + " rules, no errors.");
  con.SetColor(kLightGrey);
  return 0;
}

}  // namespace halvek
