#include "run/passed_over.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "route/route_tables.h"
#include "run/config.h"
#include "run/reports.h"
#include "run/run.h"
#include "text/keyword.h"
#include "text/text.h"

namespace halvek {
namespace {

// The keywords of ROUTE.HV.
std::vector<std::string_view> RouteKeywords() {
  std::vector<std::string_view> keywords{"TODO"};
  for (const RuleKindName& k : kRuleKinds)
    for (const char* keyword : {k.keyword, k.secondKeyword})
      if (keyword != nullptr) keywords.emplace_back(keyword);
  keywords.emplace_back("LOGFILE");
  return keywords;
}

// What a passed-over line seems meant to be: the keyword its first word
// resembles, or that a keyword stands in it without a value or with a tab
// behind it. Empty when it resembles no keyword.
std::string Hint(std::string_view text, std::span<const std::string_view> keywords) {
  const size_t end = text.find_first_of(" \t");
  const std::string_view word = text.substr(0, end);
  const std::string_view keyword = ResembledKeyword(word, keywords);
  if (keyword.empty()) return {};
  const std::string k(keyword);
  if (UpperCase(word) != k) return " (did you mean " + k + "?)";
  if (end == std::string_view::npos) return " (" + k + " without a value)";
  return " (" + k + " must be followed by a blank, not a tab)";
}

}  // namespace

std::string PassedOverWarning(PassedOverFile file, const PassedOverLine& line) {
  const bool route = file == PassedOverFile::kRoute;
  static const std::vector<std::string_view> routeKeywords = RouteKeywords();
  const std::span<const std::string_view> keywords =
      route ? std::span<const std::string_view>(routeKeywords)
            : std::span<const std::string_view>(kConfigKeywords);
  return "Warning: " + std::string(route ? kRouteFileName : kConfigFileName) + " line " +
         std::to_string(line.line) + " is passed over: " + line.text + Hint(line.text, keywords);
}

Exit ReportPassedOver(Run& run) {
  Console& con = run.console;
  for (const PassedOverLine& p : run.configPassedOver)
    if (Exit end = ErrorLine(run, PassedOverWarning(PassedOverFile::kConfig, p), kYellow))
      return end;
  for (const PassedOverLine& p : run.routePassedOver) {
    const std::string warning = PassedOverWarning(PassedOverFile::kRoute, p);
    if (con.Column() != 1) con.NewLine();
    con.SetColor(kYellow);
    con.WriteErrorLineUtf8("   " + warning);
    if (Exit end = LogLine(run, '!', LogTextOf(run, warning))) return end;
  }
  run.configPassedOver.clear();
  run.routePassedOver.clear();
  return {};
}

}  // namespace halvek
