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

Status Readdress(Run& run, const InRule& rule) {
  const FidoAddress& to = rule.newDestAddr;
  Envelope& e = run.msg.envelope;
  MsgText& t = run.msg.text;

  if (Status s = PutIntlTopt(t, to, e, OwnAddress(run.setup, to.zone, to.net)); !s.ok())
    return s;

  SetDestination(e, to);
  e.toName = NameForMessage(run, rule.newToName.view());
  StoreEnvelope(run.msg);

  const std::string text = "Readressed to " + std::string(rule.newToName.view()) + "@" +
                           FullAddress(to);
  run.current.changed = true;
  return ReportAction(run, text, true);
}

}  // namespace halvek
