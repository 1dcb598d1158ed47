// Turns a letter of the TodoString into a pass over one rule table.
#include "actions/actions.h"

#include "route/route_tables.h"

namespace halvek {

void ApplyRuleKind(Run& run, char letter) {
  // Any other letter, lower case included, does nothing.
  const RuleKindName* kind = RuleKindOfLetter(letter);
  if (kind == nullptr) return;
  switch (kind->kind) {
    case RuleKind::kIn: MatchIn(run); break;
    case RuleKind::kOut: MatchOut(run); break;
    case RuleKind::kFlags: MatchFlags(run); break;
    case RuleKind::kCc: MatchCc(run); break;
    case RuleKind::kKill: MatchKill(run); break;
  }
}

}  // namespace halvek
