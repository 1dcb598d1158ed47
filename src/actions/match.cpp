// The matchers: every entry of a table is tried against the Envelope as it
// stands when the entry comes up, in table order, and every entry that
// matches runs its action.
#include <cstddef>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "run/run_state.h"
#include "text/text.h"

namespace halvek {
namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A lone "*" is any name; otherwise the names are compared cut to 40 and
// upper-cased (a-z only; other bytes as they are), as UpperCase40 gives
// them, without building the upper-cased copies for every rule.
bool NameMatches(const PackedText<40>& pattern, std::string_view name) {
  std::string_view p = pattern.view();
  if (p == "*") return true;
  p = p.substr(0, kNameMax);
  name = name.substr(0, kNameMax);
  if (p.size() != name.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (UpperAscii(p[i]) != UpperAscii(name[i])) return false;
  return true;
}

// 65535 in a pattern word is any value.
bool WordMatches(uint16_t pattern, uint16_t value) {
  return pattern == kAnyValue || pattern == value;
}

bool AddressMatches(const FidoAddress& pattern, uint16_t zone, uint16_t net, uint16_t node,
                    uint16_t point) {
  return WordMatches(pattern.zone, zone) && WordMatches(pattern.net, net) &&
         WordMatches(pattern.node, node) && WordMatches(pattern.point, point);
}

bool DestMatches(const FidoAddress& pattern, const Envelope& e) {
  return AddressMatches(pattern, e.destZone, e.destNet, e.destNode, e.destPoint);
}

// The test of OUT, FLAGS, CC and KILL entries: sender, origin, receiver,
// destination, in this order.
template <typename Rule>
bool BothSidesMatch(const Rule& rule, const Envelope& e) {
  return NameMatches(rule.fromName, e.fromName) &&
         AddressMatches(rule.origAddr, e.origZone, e.origNet, e.origNode, e.origPoint) &&
         NameMatches(rule.toName, e.toName) && DestMatches(rule.destAddr, e);
}

// Runs `action` with the 1-based position of every entry of `rules` that
// matches. The count is taken once, when the pass begins.
template <typename Rule, typename Test, typename Action>
void ForEachMatch(Run& run, const std::vector<Rule>& rules, Test test, Action action) {
  const size_t count = rules.size();
  for (size_t i = 0; i < count; ++i)
    if (test(rules[i], run.msg.envelope)) action(static_cast<uint16_t>(i + 1));
}

}  // namespace

void MatchIn(Run& run) {
  ForEachMatch(
      run, run.tables.inRules,
      [](const InRule& r, const Envelope& e) {
        return NameMatches(r.toName, e.toName) && DestMatches(r.destAddr, e);
      },
      [&run](uint16_t i) { Readdress(run, i); });
}

void MatchOut(Run& run) {
  ForEachMatch(run, run.tables.outRules, BothSidesMatch<OutRule>,
               [&run](uint16_t i) { SenderRename(run, i); });
}

void MatchFlags(Run& run) {
  ForEachMatch(run, run.tables.flagsRules, BothSidesMatch<FlagsRule>,
               [&run](uint16_t i) { FlagChange(run, i); });
}

void MatchCc(Run& run) {
  ForEachMatch(run, run.tables.ccRules, BothSidesMatch<CcRule>,
               [&run](uint16_t i) { CarbonCopy(run, i); });
}

void MatchKill(Run& run) {
  // A deleted message is deleted once: the first matching entry ends the pass.
  for (const KillRule& rule : run.tables.killRules) {
    if (!BothSidesMatch(rule, run.msg.envelope)) continue;
    KillMessage(run);
    return;
  }
}

}  // namespace halvek
