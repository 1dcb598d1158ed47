// Names between the rules and the message: the rules hold UTF-8, a message
// holds the bytes of its own charset, the log those of the node's charset.
// An ASCII name is the same in all of them and is never converted.
#pragma once

#include <string>
#include <string_view>

namespace halvek {

struct MessageWork;
class Charset;

// The charset of the current message: the one its CHRS control line names
// (or the older CHARSET line), else the node's. A name no charset answers to
// is read as ASCII: its bytes above 127 map to nothing. Looked up the first
// time the message needs it.
const Charset& MessageCharset(MessageWork& work);

// A name of the current message as the rules compare it: UTF-8, whole.
// False when a byte of it maps to no character in the message's charset.
bool MessageNameAsUtf8(MessageWork& work, std::string_view bytes, std::string* utf8);

// A rule's name as the current message holds it. An ASCII name stays as it
// is (the header keeps its first 35 bytes); any other is put into the
// message's charset and cut to the 35 bytes of a header name field without
// splitting a character, "?" standing for a character the charset cannot
// hold.
std::string NameForMessage(MessageWork& work, std::string_view ruleName);

// A text holding rule names (UTF-8) in the node's charset, as the log and the
// other programs sharing it expect it; "?" for what that charset cannot hold.
std::string TextForLog(MessageWork& work, std::string_view utf8);

}  // namespace halvek
