// JAM bases written for tests, as a tosser would have written them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msg/jam_codec.h"
#include "msg/jam_records.h"

namespace halvek::testing {

// A message of a test base: its receiver, its text and its attributes.
struct JamMail {
  std::string to;
  std::string text;
  uint32_t attribute = jam::attr::kTypeNet | jam::attr::kSent | jam::attr::kPrivate;
};

// The header of a netmail from Hanna Sender at 2:250/10 to `to` at 2:240/5.
JamMessageHeader JamHeaderTo(const std::string& to, uint32_t attribute);

// Writes the base `base` (a path without extension) holding `mails`.
void WriteJamBase(const std::string& base, const std::vector<JamMail>& mails);

// Two messages and a deleted third.
extern const std::vector<JamMail> kThreeJamMails;

}  // namespace halvek::testing
