// Matching the rules against the current message and carrying them out.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvek {

struct Run;

// Applies the rules of the kind `letter` (I, O, F, C, K) to the current
// message; any other letter does nothing.
void ApplyRuleKind(Run& run, char letter);

void MatchIn(Run& run);
void MatchOut(Run& run);
void MatchFlags(Run& run);
void MatchCc(Run& run);
void MatchKill(Run& run);

void KillMessage(Run& run);
void Readdress(Run& run, uint16_t ruleIndex);
void SenderRename(Run& run, uint16_t ruleIndex);
void FlagChange(Run& run, uint16_t ruleIndex);
void CarbonCopy(Run& run, uint16_t ruleIndex);

// Shows an action's line in colour 10 behind the status text of the message.
// `text` is UTF-8 (it holds the names of the rules).
void ShowAction(Run& run, std::string_view text);

// Shows an action's line (see ShowAction) and logs it behind the message's
// processing line; a line that holds names of the rules (`holdsNames`) is
// logged in the log's charset (TextForLog), any other as it stands.
void ReportAction(Run& run, std::string_view text, bool holdsNames);

}  // namespace halvek
