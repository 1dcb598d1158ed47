#include "actions/message_names.h"

#include "msg/kludge.h"
#include "msg/message.h"
#include "actions/run_context.h"
#include "text/charset.h"
#include "text/text.h"

namespace halvek {
namespace {

// The charset a CHRS or CHARSET value names: its first word ("CP866 2").
const Charset* Named(std::string value) {
  Trim(value);
  return Charset::Find(std::string_view(value).substr(0, value.find(' ')));
}

}  // namespace

const Charset& MessageCharset(Run& run) {
  if (run.current.charset == nullptr) {
    std::string value = FindKludge(run.msg.text, "CHRS:");
    if (value.empty()) value = FindKludge(run.msg.text, "CHARSET:");
    if (value.empty()) {
      run.current.charset = &NodeCharset(run);
    } else {
      const Charset* named = Named(value);
      run.current.charset = named != nullptr ? named : &Charset::Ascii();
    }
  }
  return *run.current.charset;
}

bool MessageNameAsUtf8(Run& run, std::string_view bytes, std::string* utf8) {
  if (IsAscii(bytes)) {
    utf8->assign(bytes);
    return true;
  }
  return MessageCharset(run).ToUtf8(bytes, utf8);
}

std::string NameForMessage(Run& run, std::string_view ruleName) {
  if (IsAscii(ruleName)) return std::string(ruleName);
  return MessageCharset(run).FromUtf8(ruleName, sizeof(MsgHeader{}.toUserName) - 1);
}

std::string TextForLog(Run& run, std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return NodeCharset(run).FromUtf8(utf8, utf8.size());
}

}  // namespace halvek
