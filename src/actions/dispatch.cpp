// Turns a letter of the TodoString into a pass over one rule table.
#include "actions/actions.h"

namespace halvek {

void ApplyRuleKind(Run& run, char letter) {
  switch (letter) {
    case 'I': MatchIn(run); break;
    case 'O': MatchOut(run); break;
    case 'F': MatchFlags(run); break;
    case 'C': MatchCc(run); break;
    case 'K': MatchKill(run); break;
    default: break;  // any other letter, lower case included, does nothing
  }
}

}  // namespace halvek
