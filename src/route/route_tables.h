// The rule tables of a run and their records, in memory as in ROUTE.BIN.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvek {

static_assert(std::endian::native == std::endian::little,
              "records are written to disk in the machine's byte order");

#pragma pack(push, 1)
// A text field of a record: a length byte and N character bytes. A length
// read from a file may exceed N; view() never reads past the field.
template <size_t N>
struct PackedText {
  uint8_t length;
  char chars[N];

  std::string_view view() const {
    return std::string_view(chars, std::min<size_t>(length, N));
  }
  void assign(std::string_view s) {
    size_t n = std::min(s.size(), N);
    for (size_t i = 0; i < N; ++i) chars[i] = i < n ? s[i] : '\0';
    length = static_cast<uint8_t>(n);
  }
};
static_assert(sizeof(PackedText<40>) == 41);
static_assert(sizeof(PackedText<255>) == 256);

// zone, net, node, point; 65535 in a rule pattern is any value.
struct FidoAddress {
  uint16_t zone;
  uint16_t net;
  uint16_t node;
  uint16_t point;
};
static_assert(sizeof(FidoAddress) == 8);

constexpr uint16_t kAnyValue = 65535;

struct InRule {
  PackedText<40> toName;
  FidoAddress destAddr;
  PackedText<40> newToName;
  FidoAddress newDestAddr;
};
static_assert(sizeof(InRule) == 98);
static_assert(offsetof(InRule, toName) == 0);
static_assert(offsetof(InRule, destAddr) == 41);
static_assert(offsetof(InRule, newToName) == 49);
static_assert(offsetof(InRule, newDestAddr) == 90);

// The test OUT, FLAGS, CC and KILL records begin with: sender, origin,
// receiver, destination.
struct RuleMatch {
  PackedText<40> fromName;
  FidoAddress origAddr;
  PackedText<40> toName;
  FidoAddress destAddr;
};
static_assert(sizeof(RuleMatch) == 98);
static_assert(offsetof(RuleMatch, fromName) == 0);
static_assert(offsetof(RuleMatch, origAddr) == 41);
static_assert(offsetof(RuleMatch, toName) == 49);
static_assert(offsetof(RuleMatch, destAddr) == 90);

struct OutRule {
  RuleMatch match;
  PackedText<40> newFromName;
};
static_assert(sizeof(OutRule) == 139);
static_assert(offsetof(OutRule, match) == 0);
static_assert(offsetof(OutRule, newFromName) == 98);

struct FlagsRule {
  RuleMatch match;
  PackedText<40> flagChanges;
};
static_assert(sizeof(FlagsRule) == 139);
static_assert(offsetof(FlagsRule, match) == 0);
static_assert(offsetof(FlagsRule, flagChanges) == 98);

struct CcRule {
  RuleMatch match;
  PackedText<40> copyToName;
  FidoAddress copyDestAddr;
  uint8_t addNote;
};
static_assert(sizeof(CcRule) == 148);
static_assert(offsetof(CcRule, match) == 0);
static_assert(offsetof(CcRule, copyToName) == 98);
static_assert(offsetof(CcRule, copyDestAddr) == 139);
static_assert(offsetof(CcRule, addNote) == 147);

struct KillRule {
  RuleMatch match;
};
static_assert(sizeof(KillRule) == 98);
static_assert(offsetof(KillRule, match) == 0);

// The head of ROUTE.BIN: the five counts and the log settings.
struct RouteBinHeader {
  uint16_t inCount;
  uint16_t outCount;
  uint16_t flagsCount;
  uint16_t ccCount;
  uint16_t killCount;
  PackedText<255> logPath;
  uint8_t logEnabled;
};
static_assert(sizeof(RouteBinHeader) == 267);
static_assert(offsetof(RouteBinHeader, logPath) == 10);
static_assert(offsetof(RouteBinHeader, logEnabled) == 266);

// The TODO block of ROUTE.BIN. It follows the last record, and only when the
// route file's TODO entry sets an order other than the default, so a file
// without it keeps the plain layout (267 bytes for an empty route file). A
// reader of the plain layout stops after the records and never sees it.
struct RouteBinTodo {
  char tag[4];  // "TODO"
  PackedText<255> todo;
};
static_assert(sizeof(RouteBinTodo) == 260);
inline constexpr char kRouteBinTodoTag[4] = {'T', 'O', 'D', 'O'};

// The LOGP block of ROUTE.BIN: a log path longer than the header's field
// holds, whole. `length` bytes of the path follow the block's head. It comes
// behind the records and the TODO block, and only for such a path; the
// header's field then holds the path's first 255 bytes.
struct RouteBinLogPath {
  char tag[4];  // "LOGP"
  uint32_t length;
};
static_assert(sizeof(RouteBinLogPath) == 8);
inline constexpr char kRouteBinLogPathTag[4] = {'L', 'O', 'G', 'P'};

// The mark of rule names held as UTF-8. It comes last, behind the records
// (and the TODO and LOGP blocks, when there are), and only when a rule name
// holds a byte above 127: a ROUTE.BIN of ASCII names keeps the plain layout,
// and one with other names is never taken for the code page bytes an
// earlier version wrote (that reader refuses the size, and this one refuses
// names above 127 without the mark). `source` is the charset the route file
// was read in: "UTF-8", or the node's charset for a file that is not UTF-8.
struct RouteBinUtf8 {
  char tag[4];  // "UTF8"
  PackedText<40> source;
};
static_assert(sizeof(RouteBinUtf8) == 45);
inline constexpr char kRouteBinUtf8Tag[4] = {'U', 'T', 'F', '8'};
#pragma pack(pop)

constexpr size_t kTableSlots = 2000;

// The rule kinds: the letter that names a kind in the TODO entry and the
// keyword of its entries in the route file (CC2 is a CC entry without the
// notice block).
enum class RuleKind { kIn, kOut, kFlags, kCc, kKill };
struct RuleKindName {
  RuleKind kind;
  char letter;
  const char* keyword;
};
inline constexpr RuleKindName kRuleKinds[] = {
    {RuleKind::kIn, 'I', "IN"},     {RuleKind::kOut, 'O', "OUT"},  {RuleKind::kFlags, 'F', "FLAGS"},
    {RuleKind::kCc, 'C', "CC"},     {RuleKind::kKill, 'K', "KILL"},
};

// The kind a TODO letter names (capitals only); null for any other byte.
constexpr const RuleKindName* RuleKindOfLetter(char letter) {
  for (const RuleKindName& k : kRuleKinds)
    if (k.letter == letter) return &k;
  return nullptr;
}

// The letters of a FLAGS entry: each sets (+) or clears (-) an attribute
// bit, in this order; kImmediateLetter is the IMM mark of the FLAGS control
// line.
struct FlagLetter {
  char letter;
  uint16_t bit;
};
inline constexpr FlagLetter kFlagLetters[] = {
    {'P', 0x0001},  // private
    {'K', 0x0080},  // kill when sent
    {'R', 0x0004},  // received
    {'C', 0x0002},  // crash
    {'S', 0x0008},  // sent
    {'L', 0x0100},  // local
    {'H', 0x0200},  // hold for pickup
};
inline constexpr char kImmediateLetter = 'I';

constexpr bool IsFlagLetter(char c) {
  if (c == kImmediateLetter) return true;
  for (const FlagLetter& f : kFlagLetters)
    if (f.letter == c) return true;
  return false;
}

// The five rule tables. Position p (1-based, as the rules number them) of a
// table is element p - 1 of its vector; the header's counts are the sizes.
struct RouteTables {
  RouteBinHeader header{};
  std::vector<InRule> inRules;
  std::vector<OutRule> outRules;
  std::vector<FlagsRule> flagsRules;
  std::vector<CcRule> ccRules;
  std::vector<KillRule> killRules;

  // The log path when it is longer than the header's field holds (a LOGP
  // block); empty otherwise.
  std::string longLogPath;

  bool logEnabled() const { return header.logEnabled != 0; }
  // The log path, whole.
  std::string_view logPath() const {
    return longLogPath.empty() ? header.logPath.view() : std::string_view(longLogPath);
  }

  // Some rule name holds a byte above 127 (a UTF-8 character); set when the
  // tables are compiled or loaded. Without one, every name test is the
  // plain ASCII one.
  bool unicodeNames = false;
  // The charset the route file's names were read in: "UTF-8" or the node's.
  std::string namesSource;
};

// Sets the five counts of `header` to the sizes of the tables of `t`.
void CountRules(RouteBinHeader& header, const RouteTables& t);

// True when a name field of a rule holds a byte above 127.
bool AnyUnicodeName(const RouteTables& tables);

}  // namespace halvek
