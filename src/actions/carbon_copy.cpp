// The CC and CC2 action: writes a copy of the message, addressed to the
// rule's target, as a new file N.mst, and leaves the message as it was.
#include <cerrno>
#include <cstring>
#include <string>

#include "actions/actions.h"
#include "actions/intl_topt.h"
#include "actions/message_names.h"
#include "actions/message_work.h"
#include "actions/own_address.h"
#include "msg/kludge.h"
#include "msg/message.h"
#include "msg/msgid.h"
#include "platform/build.h"

namespace halvek {
namespace {

const std::string& DashLine() {
  static const std::string line = std::string(65, '-') + "\r";
  return line;
}

// The notice block of a CC copy, behind the leading control lines. Each
// insertion lands in front of the ones before it, so the block reads from
// the last insertion to the first.
Status InsertNotice(MessageWork& work, const Envelope& saved) {
  MsgText& t = work.msg.text;
  const std::string lines[] = {
      "\r",
      DashLine(),
      "* Original receiver: " + saved.toName + "@" +
          FullAddress(saved.destZone, saved.destNet, saved.destNode, saved.destPoint) + "\r",
      std::string("* Carbon copy created by Halvek V") + kVersion + "\r",
      DashLine(),
      "\r",
  };
  for (const std::string& line : lines)
    if (Status s = InsertAfterKludges(t, line); !s.ok()) return s;
  return {};
}

}  // namespace

Status RuleAction(MessageWork& work, const CcRule& rule) {
  const FidoAddress& to = rule.copyDestAddr;
  const std::string copyToName(rule.copyToName);
  MsgText& t = work.msg.text;
  Envelope& e = work.msg.envelope;

  // The message is saved: header, Envelope, and its text (in a buffer the
  // run keeps, so copies do not allocate each time).
  const MsgHeader savedHeader = work.msg.header;
  const Envelope savedEnvelope = e;
  work.copies.savedText().assign(TextBytes(t));

  // The copy's own control lines: PID, INTL, TOPT (for a point) and
  // MSGID lead its text, in this order.
  RemoveKludges(t, "MSGID");
  if (Status s =
          InsertKludgeFirst(t, "MSGID: " + NewMsgIdValue(work.clock, &work.lastMsgIdStamp, to.zone,
                                                         to.net, to.node, to.point, ""));
      !s.ok())
    return s;
  // The copy's own network decides which address of this system it names.
  const std::string_view own = OwnAddress(work.own, to.zone, to.net);
  if (Status s = PutIntlTopt(t, to, e, own); !s.ok()) return s;
  if (Status s = PutPidAndMarkChanged(work); !s.ok()) return s;

  // The copy's receiver and destination, into the header.
  e.toName = NameForMessage(work, copyToName);
  SetDestination(e, to);
  StoreEnvelope(work.msg);
  // A copy is new mail: a Sent that the message kept only because the
  // tosser had exported it (see FlagChange) is not the copy's.
  if (work.current.sentKept)
    work.msg.header.attribute = static_cast<uint16_t>(work.msg.header.attribute & ~kAttributeSent);

  // The notice block of a CC rule, and this system's Via line.
  if (rule.addNote) {
    if (Status s = InsertNotice(work, savedEnvelope); !s.ok()) return s;
  }
  if (Status s = AppendOwnVia(t, own); !s.ok()) return s;

  // The copy file: the header and the text, without a NUL behind it (or
  // the new message of the store).
  if (Status s = work.store != nullptr
                     ? work.store->AddCopy(work)
                     : work.copies.Write(work.env, work.openNetmail, work.openNetmail.path(),
                                         MessageBytes(work.msg));
      !s.ok())
    return s;

  // The message is put back as it was; it stays marked as changed.
  if (Status s = SetText(t, work.copies.savedText()); !s.ok()) return s;
  work.msg.header = savedHeader;
  e = savedEnvelope;

  // The action on the screen and in the log.
  const std::string line = "CC sent to " + copyToName + "@" + FullAddress(to);
  return ReportAction(work, line, true);
}

}  // namespace halvek
