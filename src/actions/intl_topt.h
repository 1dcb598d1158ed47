// The addresses the actions write into a message: its destination words
// and its INTL and TOPT lines.
#pragma once

#include <string>
#include <string_view>

#include "msg/message.h"
#include "route/route_tables.h"
#include "text/address_text.h"

namespace halvek {

// Sets the destination words of `e` to `to`. The header keeps its zone and
// point words; the new zone and point travel in the INTL and TOPT lines.
inline void SetDestination(Envelope& e, const FidoAddress& to) {
  e.destZone = to.zone;
  e.destNet = to.net;
  e.destNode = to.node;
  e.destPoint = to.point;
}

// The origin part of an INTL line the actions write: "zone:net/node" of the
// Envelope's origin. A message that told no origin zone (no INTL, MSGID or
// REPLYTO line) was written in this system's own zone, so the zone of
// `own` (this system's address for the message, as written: see
// OwnAddress) stands in for 0; zone 0 on the wire would send replies
// nowhere.
std::string IntlOrigin(const Envelope& e, std::string_view own);

// Replaces the INTL and TOPT lines of `text` by those of a message to `to`
// from the origin of `e` (see IntlOrigin); TOPT only for a point. Both go to
// the very start, INTL in front of TOPT. Fails as the edits of kludge.h do.
[[nodiscard]] Status PutIntlTopt(MsgText& text, const FidoAddress& to, const Envelope& e,
                                 std::string_view own);

}  // namespace halvek
