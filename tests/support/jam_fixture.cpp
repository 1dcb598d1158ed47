#include "support/jam_fixture.h"

#include <cstring>

#include "msg/jam_crc.h"
#include "support/node.h"

namespace halvek::testing {

JamMessageHeader JamHeaderTo(const std::string& to, uint32_t attribute) {
  JamMessageHeader h;
  std::memcpy(h.fixed.signature, jam::kSignature, 4);
  h.fixed.revision = jam::kRevision;
  h.fixed.attribute = attribute;
  h.fixed.passwordCrc = 0xffffffff;
  h.subfields = {{jam::field::kSenderName, 0, "Hanna Sender"},
                 {jam::field::kReceiverName, 0, to},
                 {jam::field::kOAddress, 0, "2:250/10"},
                 {jam::field::kDAddress, 0, "2:240/5"}};
  return h;
}

void WriteJamBase(const std::string& base, const std::vector<JamMail>& mails) {
  JamBaseHeader head{};
  std::memcpy(head.signature, jam::kSignature, 4);
  head.baseMsgNum = 1;
  std::string jhr(jam::kBaseHeaderSize, '\0'), jdx, jdt;
  for (size_t i = 0; i < mails.size(); ++i) {
    JamMessageHeader h = JamHeaderTo(mails[i].to, mails[i].attribute);
    h.fixed.messageNumber = static_cast<uint32_t>(i + 1);
    h.fixed.offset = static_cast<uint32_t>(jdt.size());
    h.fixed.txtLen = static_cast<uint32_t>(mails[i].text.size());
    jdt += mails[i].text;
    jdx +=
        JamRecordBytes(JamIndexRecord{JamNameCrc(mails[i].to), static_cast<uint32_t>(jhr.size())});
    jhr += EncodeJamMessageHeader(h);
    if (!(h.fixed.attribute & jam::attr::kDeleted)) ++head.activeMsgs;
  }
  jhr.replace(0, jam::kBaseHeaderSize, JamRecordBytes(head));
  WriteFile(base + ".jhr", jhr);
  WriteFile(base + ".jdx", jdx);
  WriteFile(base + ".jdt", jdt);
  WriteFile(base + ".jlr", "");
}

const std::vector<JamMail> kThreeJamMails = {
    {"Sysop", "First text.\r"},
    {"Olga Node", "Second text.\r"},
    {"Sysop", "Third, deleted.\r", jam::attr::kTypeNet | jam::attr::kDeleted},
};

}  // namespace halvek::testing
