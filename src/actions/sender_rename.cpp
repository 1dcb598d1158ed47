// The OUT action: a new sender name.
#include <string>

#include "actions/actions.h"
#include "actions/message_names.h"
#include "actions/run_context.h"

namespace halvek {

Status SenderRename(Run& run, const OutRule& rule) {
  run.msg.envelope.fromName = NameForMessage(run, rule.newFromName.view());
  StoreEnvelope(run.msg);

  // Shown, logged and marked even when the name was the same already.
  const std::string text = "Changed name of sender to " + std::string(rule.newFromName.view());
  run.current.changed = true;
  return ReportAction(run, text, true);
}

}  // namespace halvek
