// The IN action: a new receiver and destination, with the zone routing
// lines rebuilt for it.
#include <string>

#include "actions/actions.h"
#include "actions/address_text.h"
#include "actions/message_names.h"
#include "actions/own_address.h"
#include "msg/kludge.h"
#include "actions/run_context.h"

namespace halvek {

void Readdress(Run& run, const InRule& rule) {
  const FidoAddress& to = rule.newDestAddr;
  Envelope& e = run.msg.envelope;
  MsgText& t = run.msg.text;

  PutIntlTopt(t, to, e, OwnAddress(run.setup, to.zone, to.net));

  SetDestination(e, to);
  e.toName = NameForMessage(run, rule.newToName.view());
  StoreEnvelope(run.msg);

  const std::string text = "Readressed to " + std::string(rule.newToName.view()) + "@" +
                           FullAddress(to);
  ReportAction(run, text, true);
  run.current.changed = true;
}

}  // namespace halvek
