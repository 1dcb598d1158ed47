// Matching the rules against the current message and carrying them out.
#pragma once

#include <string_view>

#include "msg/message.h"
#include "platform/console.h"
#include "platform/status.h"
#include "route/route_tables.h"

namespace halvek {

struct MessageWork;

// Applies the rules of the kind `letter` (I, O, F, C, K) to the current
// message; any other letter does nothing. The first action that fails ends
// the pass, and its failure is returned: an action never reports one.
[[nodiscard]] Status ApplyRuleKind(MessageWork& work, char letter);

// Whether a rule of a kind of `todo` (the TODO order) matches the message in
// hand as it was read. The actions run only on a match, and each changes
// the message, so this tells, without changing anything, whether the rules
// will change it.
bool AnyRuleMatches(MessageWork& work, std::string_view todo);

// The action of each kind, run for a rule of its table that matches the
// current message (see kKindPasses in match.cpp): readdressing (IN), the
// sender's new name (OUT), the flags changed (FLAGS), a carbon copy (CC),
// the message deleted (KILL).
[[nodiscard]] Status RuleAction(MessageWork& work, const InRule& rule);
[[nodiscard]] Status RuleAction(MessageWork& work, const OutRule& rule);
[[nodiscard]] Status RuleAction(MessageWork& work, const FlagsRule& rule);
[[nodiscard]] Status RuleAction(MessageWork& work, const CcRule& rule);
[[nodiscard]] Status RuleAction(MessageWork& work, const KillRule& rule);

// The status text of the message in hand, "   Processing: N.MSG...", shown
// in colour 11 at the start of its row; an action's line follows it there.
void ShowProcessing(Console& con, std::string_view fileName);

// Shows an action's line in colour 10 behind the status text of the message.
// `text` is UTF-8 (it holds the names of the rules).
void ShowAction(MessageWork& work, std::string_view text);

// Shows an action's line (see ShowAction) and logs it behind the message's
// processing line; a line that holds names of the rules (`holdsNames`) is
// logged in the log's charset (TextForLog), any other as it stands. A
// failure to write the log is returned.
[[nodiscard]] Status ReportAction(MessageWork& work, std::string_view text, bool holdsNames);

// The message in hand was not rewritten or deleted: another program
// changed it since it was read (kStale) or removed it (kGone). Its carbon
// copies are removed, one line on the screen and in the log says so, and
// no further letter applies to it. A changed message is taken up again by
// the next run. A failure to remove a copy or to write the log is returned.
[[nodiscard]] Status LeaveForNextRun(MessageWork& work, WriteResult result);

// The message in hand was not rewritten or deleted: the tosser took its
// lock back before the change (see ChangeGate). As LeaveForNextRun, with
// its own line.
[[nodiscard]] Status LeaveToTosser(MessageWork& work);

// Asks the run's gate (work.gate) whether the message in hand may be
// rewritten or deleted now. *go false: it may not, and it was left to the
// tosser (LeaveToTosser). A failure of the gate or of leaving the message
// is returned.
[[nodiscard]] Status PassChange(MessageWork& work, bool* go);

}  // namespace halvek
