// The OUT action: a new sender name.
#include <string>

#include "actions/actions.h"
#include "actions/message_names.h"
#include "actions/message_work.h"

namespace halvek {

Status RuleAction(MessageWork& work, const OutRule& rule) {
  work.msg.envelope.fromName = NameForMessage(work, rule.newFromName);
  StoreEnvelope(work.msg);

  // Shown, logged and marked even when the name was the same already.
  const std::string text = "Changed name of sender to " + std::string(rule.newFromName);
  work.current.changed = true;
  return ReportAction(work, text, true);
}

}  // namespace halvek
