#include "actions/message_names.h"

#include "actions/message_work.h"
#include "msg/kludge.h"
#include "msg/message.h"
#include "text/charset.h"
#include "text/text.h"

namespace halvek {
namespace {

// The charset a CHRS or CHARSET value names: its first word ("CP866 2").
const Charset* Named(std::string value) {
  Trim(value);
  // Without a space, find gives npos and substr takes the whole value.
  return Charset::Find(std::string_view(value).substr(0, value.find(' ')));
}

}  // namespace

const Charset& MessageCharset(MessageWork& work) {
  CurrentMessage& current = work.current;
  if (current.charset == nullptr) {
    std::string value = FindKludge(work.msg.text, "CHRS:");
    if (value.empty()) value = FindKludge(work.msg.text, "CHARSET:");
    if (value.empty()) {
      current.charset = &work.nodeCharset;
    } else {
      const Charset* named = Named(value);
      // An unknown name must not leave null here, which would mean "not looked up yet".
      current.charset = named != nullptr ? named : &Charset::Ascii();
    }
  }
  return *current.charset;
}

bool MessageNameAsUtf8(MessageWork& work, std::string_view bytes, std::string* utf8) {
  if (IsAscii(bytes)) {
    utf8->assign(bytes);
    return true;
  }
  return MessageCharset(work).ToUtf8(bytes, utf8);
}

std::string NameForMessage(MessageWork& work, std::string_view ruleName) {
  if (IsAscii(ruleName)) return std::string(ruleName);
  // One byte less than the field, 36 - 1 = 35; SenderRename gets this limit for sender names too.
  return MessageCharset(work).FromUtf8(ruleName, sizeof(MsgHeader{}.toUserName) - 1);
}

std::string TextForLog(MessageWork& work, std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return work.nodeCharset.FromUtf8(utf8, utf8.size());
}

}  // namespace halvek
