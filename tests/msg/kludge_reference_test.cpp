// The control-line scans that are written for speed, each against a plain
// version written here from what they promise, over hostile texts and many
// random ones: FindKludges (keywords sorted by first byte, the next line
// taken without a search when it stands right behind the last one's CR)
// and the edits, which see only the text's `length` bytes, whatever the
// buffer holds behind them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "msg/kludge.h"
#include "msg/msg_fixture.h"
#include "text/text.h"

namespace halvek {
namespace {

using namespace std::string_literals;
using testing::KeepsInvariant;
using testing::LoadRaw;

// What FindKludges gives, found the plain way.
struct Found {
  std::vector<std::string> values;
  bool word = false;
  bool own = false;
  bool operator==(const Found&) const = default;
};

// Every control line cut out on its own (from a 0x01 to the next CR or the
// end, a 0x01 inside the line taking no part), every keyword tried on it.
Found PlainFindKludges(std::string_view text, const std::vector<std::string_view>& keywords,
                       const KludgeWord* word, const KludgeOwnLine* own) {
  Found f;
  f.values.resize(keywords.size());
  for (size_t at = text.find('\x01'); at != std::string_view::npos;) {
    const size_t cr = std::min(text.find('\r', at + 1), text.size());
    const std::string_view line = text.substr(at + 1, cr - at - 1);
    for (size_t k = 0; k < keywords.size(); ++k) {
      if (!line.starts_with(keywords[k].substr(0, kTextMax))) continue;
      if (own != nullptr && own->keyword == k) {
        const std::string_view rest = line.substr(std::min(keywords[k].size(), line.size()));
        std::vector<std::string> addresses{std::string(own->first)};
        addresses.insert(addresses.end(), own->more.begin(), own->more.end());
        for (const std::string& a : addresses)
          if (rest.starts_with(a + std::string(own->tail))) f.own = true;
        continue;
      }
      const size_t blank = line.find(' ');
      const std::string_view value =
          blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
      if (word != nullptr && word->keyword == k && blank != std::string_view::npos &&
          HoldsWord(value, word->word))
        f.word = true;
      f.values[k] = std::string(value.substr(0, kTextMax));
    }
    at = cr < text.size() ? text.find('\x01', cr + 1) : std::string_view::npos;
  }
  return f;
}

Found FastFindKludges(std::string_view text, const std::vector<std::string_view>& keywords,
                      const KludgeWord* word, const KludgeOwnLine* own) {
  std::vector<std::string_view> values(keywords.size());
  KludgeWord w = word != nullptr ? *word : KludgeWord{};
  KludgeOwnLine o = own != nullptr ? *own : KludgeOwnLine{};
  FindKludges(text, keywords, values, word != nullptr ? &w : nullptr,
              own != nullptr ? &o : nullptr);
  Found f;
  for (std::string_view v : values) f.values.emplace_back(v);
  f.word = w.found;
  f.own = o.found;
  return f;
}

const std::string kHuge(70000, 'h');

// Texts that go against what a scan might take for granted.
const std::vector<std::string>& HostileTexts() {
  static const std::vector<std::string> texts = {
      "",
      "\x01",
      "\r",
      "\x01\r",
      "\x01\x01\x01",
      "\x01\r\x01\r\x01",
      "no control lines at all\r",
      "\x01INTL 2:240/5 1:105/42",  // no CR at the end
      "\x01TOPT 3\r\001FMPT 4\r\001FLAGS IMM DIR\rHi\r",
      "\001FLAGS DIR\001FLAGS IMM\r",        // ^A in the middle of a control line
      "Hello \x01INTL 2:1/1 2:1/2\rbody\r",  // ^A in the middle of a body line
      "\x01TOPT 1\r\0\x01TOPT 2\r\0"s,       // NUL bytes
      "\0\x01INTL 1:1/1 1:1/2\r"s,
      "\001FLAGS \0IMM\r"s,
      "\x01TOPT " + kHuge + "\r\001FMPT 9\r",  // very long lines
      "\001FLAGS " + kHuge + " IMM",
      "\x01X" + kHuge + " v\r",
      "body\r\x01Via " + kHuge + "\rmore\r\x01Via 1:1/1\r",
      "\x01Via 2:240/5 Halvek V1\r\x01Via 1:1/1 Halvek V1\r",
      "\x01Via 2:240/5 Halvek\x01Via 2:240/5.1 Halvek\r",
      "\x01Via 2:240/5.1 Halvek\r\x01Via 2:240/50 Halvek\r\x01Via 2:240/5 Halve",
      "\001FLAGS  IMM \r\001FLAGS\r\001FLAGSIMM\r\x01IMM IMM\r",
      "\r\r\x01\r\r\x01MSGID: 2:1/2 1\r\r\r\x01REPLYTO: 3:1/1\r",
  };
  return texts;
}

// Texts made of the bytes the scans look at, in runs of every length.
std::vector<std::string> RandomTexts(size_t count) {
  static const std::string pieces[] = {"\x01", "\r",      " ",       "\0"s, "INTL", "FLAGS", "IMM",
                                       "Via ", "2:240/5", " Halvek", "T",   "x",    "\x01\r"};
  uint64_t s = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return s;
  };
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::string t;
    for (size_t n = next() % 40; n > 0; --n) t += pieces[next() % std::size(pieces)];
    texts.push_back(t);
  }
  return texts;
}

std::vector<std::string> AllTexts() {
  std::vector<std::string> texts = HostileTexts();
  for (std::string& t : RandomTexts(3000)) texts.push_back(std::move(t));
  return texts;
}

// The keyword sets the program uses and ones it does not: few enough to be
// sorted by first byte or too many, sharing first bytes, empty, prefixes of
// one another, a keyword that is a whole Via line.
TEST(KludgeReferenceTest, FindKludgesAgreesWithThePlainScan) {
  const std::vector<std::string> akas = {"1:1/1", "2:240/5.1"};
  const std::vector<std::vector<std::string_view>> keywordSets = {
      {"TOPT", "FMPT", "FLAGS", "INTL", "MSGID:", "REPLYTO:", "Via "},
      {"INTL"},
      {""},
      {"T", "TOPT", "TOPTX", "", "F", "FLAGS", "FLAGS", "V"},
      {"TOPT", "TID:", "INTL", "", "FMPT", "MSGID:", "T", "FLAGS", "Via", "REPLY:"},
      {"Via 2:240/5 Halvek"},
  };
  struct Look {
    bool word;
    bool own;
    std::span<const std::string> more;
  } looks[] = {{false, false, {}}, {true, false, {}}, {true, true, {}}, {true, true, akas}};
  MsgText t;
  ASSERT_TRUE(AllocateText(t).ok());
  for (const std::string& raw : AllTexts()) {
    LoadRaw(t, raw);
    // The raw bytes, NULs and all, and the text as the program holds it.
    for (std::string_view text : {std::string_view(raw), TextBytes(t)}) {
      for (const auto& keywords : keywordSets) {
        for (const Look& look : looks) {
          const size_t last = keywords.size() - 1;
          const KludgeWord word{.keyword = keywords.size() > 2 ? 2 : last, .word = "IMM"};
          const KludgeOwnLine own{
              .keyword = last, .first = "2:240/5", .more = look.more, .tail = kOwnViaTail};
          const KludgeWord* w = look.word ? &word : nullptr;
          const KludgeOwnLine* o = look.own ? &own : nullptr;
          if (FastFindKludges(text, keywords, w, o) == PlainFindKludges(text, keywords, w, o))
            continue;
          ADD_FAILURE() << "FindKludges differs on a text of " << text.size()
                        << " bytes: " << ::testing::PrintToString(std::string(text.substr(0, 200)))
                        << " keywords[0] " << ::testing::PrintToString(keywords[0]) << " word "
                        << look.word << " own " << look.own << " akas " << look.more.size();
          return;
        }
      }
    }
  }
}

// RemoveKludges written plainly: the text built anew from the pieces kept.
std::string PlainRemove(std::string_view text, std::string_view keyword) {
  std::string kept;
  size_t from = 0;
  for (size_t at = text.find('\x01'); at != std::string_view::npos;) {
    const size_t cr = std::min(text.find('\r', at + 1), text.size());
    const size_t behind = std::min(cr + 1, text.size());
    if (text.substr(at + 1).starts_with(keyword)) {
      kept += text.substr(from, at - from);
      from = behind;
    }
    at = behind < text.size() ? text.find('\x01', behind) : std::string_view::npos;
  }
  return kept + std::string(text.substr(from));
}

// Every edit, one after the other on the same text, keeps the text free of
// NULs and gives the same bytes whatever stands behind it in the buffer
// (stale control lines, or zeros); RemoveKludges leaves what the plain
// rebuild gives.
TEST(KludgeReferenceTest, EditsSeeOnlyTheTextAndKeepItFreeOfNuls) {
  MsgText t, zeros;
  ASSERT_TRUE(AllocateText(t).ok());
  ASSERT_TRUE(AllocateText(zeros).ok());
  struct Edit {
    const char* name;
    Status (*apply)(MsgText&);
    const char* removes = nullptr;  // the keyword of RemoveKludges
  } const edits[] = {
      {"InsertKludgeFirst", [](MsgText& m) { return InsertKludgeFirst(m, "TOPT 7"); }},
      {"InsertAfterKludges", [](MsgText& m) { return InsertAfterKludges(m, "* note\r"); }},
      {"AppendOwnVia", [](MsgText& m) { return AppendOwnVia(m, "2:240/5"); }},
      {"SetImmediate", [](MsgText& m) { return SetImmediate(m, true); }},
      {"PutPid", [](MsgText& m) { return PutPid(m); }},
      {"RemoveKludges",
       [](MsgText& m) {
         RemoveKludges(m, "Via ");
         return Status();
       },
       "Via "},
      {"ClearImmediate", [](MsgText& m) { return SetImmediate(m, false); }},
      {"RemoveKludges",
       [](MsgText& m) {
         RemoveKludges(m, "");
         return Status();
       },
       ""},
  };
  for (const std::string& raw : AllTexts()) {
    LoadRaw(t, raw);
    std::memset(zeros.text.get(), 0, zeros.capacity);
    ASSERT_TRUE(SetText(zeros, raw).ok());
    for (const Edit& edit : edits) {
      const std::string before(TextBytes(t));
      ASSERT_TRUE(edit.apply(t).ok());
      ASSERT_TRUE(edit.apply(zeros).ok());
      const bool agrees =
          KeepsInvariant(t) && TextBytes(t) == TextBytes(zeros) &&
          (edit.removes == nullptr || TextBytes(t) == PlainRemove(before, edit.removes));
      if (agrees) continue;
      ADD_FAILURE() << edit.name << " on " << ::testing::PrintToString(before.substr(0, 200))
                    << " gives " << ::testing::PrintToString(TextBytes(t).substr(0, 200))
                    << " (length " << t.length << "), over zeros "
                    << ::testing::PrintToString(TextBytes(zeros).substr(0, 200));
      return;
    }
  }
}

}  // namespace
}  // namespace halvek
