// The IN action: a new receiver and destination, with the zone routing
// lines rebuilt for it.
#include <string>

#include "actions/actions.h"
#include "actions/intl_topt.h"
#include "actions/message_names.h"
#include "actions/message_work.h"
#include "actions/own_address.h"
#include "msg/kludge.h"

namespace halvek {

Status RuleAction(MessageWork& work, const InRule& rule) {
  const FidoAddress& to = rule.newDestAddr;
  Envelope& e = work.msg.envelope;
  MsgText& t = work.msg.text;

  if (Status s = PutIntlTopt(t, to, e, OwnAddress(work.own, to.zone, to.net)); !s.ok()) return s;

  SetDestination(e, to);
  e.toName = NameForMessage(work, rule.newToName);
  StoreEnvelope(work.msg);

  const std::string text = "Readressed to " + std::string(rule.newToName) + "@" + FullAddress(to);
  work.current.changed = true;
  return ReportAction(work, text, true);
}

}  // namespace halvek
