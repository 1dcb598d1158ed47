// The CC and CC2 action: writes a copy of the message, addressed to the
// rule's target, as a new file N.mst, and leaves the message as it was.
#include <cerrno>
#include <cstring>
#include <string>

#include "actions/actions.h"
#include "actions/address_text.h"
#include "actions/message_names.h"
#include "actions/own_address.h"
#include "msg/kludge.h"
#include "msg/message.h"
#include "msg/msgid.h"
#include "platform/fatal.h"
#include "actions/run_context.h"

namespace halvek {
namespace {

const std::string& DashLine() {
  static const std::string line = std::string(65, '-') + "\r";
  return line;
}

// The notice block of a CC copy, behind the leading control lines. Each
// insertion lands in front of the ones before it, so the block reads from
// the last insertion to the first.
void InsertNotice(Run& run, const Envelope& saved) {
  MsgText& t = run.msg.text;
  InsertAfterKludges(t, "\r");
  InsertAfterKludges(t, DashLine());
  InsertAfterKludges(t, "* Original receiver: " + saved.toName + "@" +
                            FullAddress(saved.destZone, saved.destNet, saved.destNode,
                                        saved.destPoint) +
                            "\r");
  InsertAfterKludges(t, std::string("* Carbon copy created by Halvek V") + kVersion + "\r");
  InsertAfterKludges(t, DashLine());
  InsertAfterKludges(t, "\r");
}

}  // namespace

void CarbonCopy(Run& run, const CcRule& rule) {
  const FidoAddress& to = rule.copyDestAddr;
  const std::string copyToName(rule.copyToName.view());
  MsgText& t = run.msg.text;
  Envelope& e = run.msg.envelope;

  // The message is saved: header, Envelope, and its text up to the first NUL
  // (in a buffer the run keeps, so copies do not allocate each time).
  const MsgHeader savedHeader = run.msg.header;
  const Envelope savedEnvelope = e;
  std::string_view text = TextBytes(t);
  run.copies.savedText().assign(text.substr(0, text.find('\0')));

  // The copy's own control lines: PID, INTL, TOPT (for a point) and
  // MSGID lead its text, in this order.
  RemoveKludges(t, "MSGID");
  InsertKludgeFirst(t, "MSGID: " + NewMsgIdValue(run.clock, &run.lastMsgIdStamp, static_cast<int16_t>(to.zone),
                                                 static_cast<int16_t>(to.net),
                                                 static_cast<int16_t>(to.node),
                                                 static_cast<int16_t>(to.point), ""));
  // The copy's own network decides which address of this system it names.
  const std::string_view own = OwnAddress(run.setup, to.zone, to.net);
  PutIntlTopt(t, to, e, own);
  PutPid(run);  // also marks the message itself as changed

  // The copy's receiver and destination, into the header.
  e.toName = NameForMessage(run, copyToName);
  SetDestination(e, to);
  StoreEnvelope(run.msg);

  // The notice block of a CC rule, and this system's Via line.
  if (rule.addNote != 0) InsertNotice(run, savedEnvelope);
  AppendOwnVia(t, own);

  // The copy file: the header and the text, without a NUL behind it.
  run.copies.Write(run.env, run.NetmailDir(), run.setup.netmailPath, MessageBytes(run.msg));

  // The message is put back as it was; it stays marked as changed.
  SetText(t, run.copies.savedText());
  run.msg.header = savedHeader;
  e = savedEnvelope;

  // The action on the screen and in the log.
  const std::string line = "CC sent to " + copyToName + "@" + FullAddress(to);
  ReportAction(run, line, true);
}

}  // namespace halvek
