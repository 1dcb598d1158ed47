#include "run/check.h"

#include <string>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/names.h"
#include "route/route_file.h"
#include "run/driver.h"
#include "text/text.h"

namespace halvek {
namespace {

std::string Part(uint16_t value) { return value == kAnyValue ? "*" : std::to_string(value); }

// A rule field as the sysop writes it: name@zone:net/node.point, "*" for
// any value of a part, the point always shown; "*" alone for any name at
// any address.
std::string Field(std::string_view name, const FidoAddress& a) {
  bool anyAddress = a.zone == kAnyValue && a.net == kAnyValue && a.node == kAnyValue &&
                    a.point == kAnyValue;
  if (name == "*" && anyAddress) return "*";
  std::string address = anyAddress ? "*"
                                   : Part(a.zone) + ":" + Part(a.net) + "/" + Part(a.node) +
                                         "." + Part(a.point);
  return std::string(name) + "@" + address;
}

// The sender and receiver fields of an OUT, FLAGS, CC or KILL rule.
std::string Sides(const RuleMatch& m) {
  return Field(m.fromName.view(), m.origAddr) + "  " + Field(m.toName.view(), m.destAddr);
}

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
  RunState& st = run.state;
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
  std::string problem = st.netDir.empty() ? "does not exist" : DirectoryProblem(run, path);
  if (!problem.empty()) {
    DirectoryError(run, st.netmailDir, problem);
    EndProgram(1);
  }

  const RouteTables& t = run.tables;
  con.SetColor(kWhite);
  con.WriteLine(Kind("TODO") + st.todo);
  con.WriteLine(Kind("LOG") + (t.logEnabled() ? std::string(t.logPath()) : std::string("none")));
  con.SetColor(kLightGrey);
  for (const InRule& r : t.inRules)
    Line(con, "IN", Field(r.toName.view(), r.destAddr) + "  ->  " +
                        Field(r.newToName.view(), r.newDestAddr));
  for (const OutRule& r : t.outRules)
    Line(con, "OUT", Sides(r.match) + "  ->  " + std::string(r.newFromName.view()));
  for (const FlagsRule& r : t.flagsRules)
    Line(con, "FLAGS", Sides(r.match) + "  ->  " + std::string(r.flagChanges.view()));
  for (const CcRule& r : t.ccRules)
    Line(con, r.addNote != 0 ? "CC" : "CC2",
         Sides(r.match) + "  ->  " + Field(r.copyToName.view(), r.copyDestAddr));
  for (const KillRule& r : t.killRules) Line(con, "KILL", Sides(r.match));
  size_t rules = t.inRules.size() + t.outRules.size() + t.flagsRules.size() +
                 t.ccRules.size() + t.killRules.size();
  con.NewLine();
  con.SetColor(kWhite);
  con.WriteLine("   " + std::to_string(rules) + " rules, no errors.");
  con.SetColor(kLightGrey);
  return 0;
}

}  // namespace halvek
