// The rule tables of a run and their records, in memory as in ROUTE.BIN.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "text/address_text.h"

namespace halvek {

static_assert(std::endian::native == std::endian::little,
              "records are written to disk in the machine's byte order");

// The rule kinds, in the order of their tables in ROUTE.BIN. A kind is its
// row of kRuleKinds (TODO letter and keyword), its record below (naming the
// kind in kKind) with its table in RuleTableList, its parse in
// route_file.cpp and its pass and action in actions/. Everything else that
// handles rules (the TODO check, ROUTE.BIN, the name scans, the rule
// check's listing, the dispatch of a TODO letter) loops over the kinds.
enum class RuleKind { kIn, kOut, kFlags, kCc, kKill };

constexpr size_t KindIndex(RuleKind kind) { return static_cast<size_t>(kind); }

struct RuleKindName {
  RuleKind kind;
  char letter;          // in the TODO entry
  const char* keyword;  // of its entries in the route file
  // The keyword of a second form of the entry, null for none (CC2: a CC
  // entry without the notice block).
  const char* secondKeyword;
};
inline constexpr RuleKindName kRuleKinds[] = {
    {RuleKind::kIn, 'I', "IN", nullptr},          {RuleKind::kOut, 'O', "OUT", nullptr},
    {RuleKind::kFlags, 'F', "FLAGS", nullptr},    {RuleKind::kCc, 'C', "CC", "CC2"},
    {RuleKind::kKill, 'K', "KILL", nullptr},
};
inline constexpr size_t kRuleKindCount = std::size(kRuleKinds);

// True when `rows` holds one row of every kind, in RuleKind order: a table
// indexed by KindIndex (kRuleKinds here, the passes of the actions).
template <typename Row, size_t N>
constexpr bool OneRowPerKind(const Row (&rows)[N]) {
  if (N != kRuleKindCount) return false;
  for (size_t i = 0; i < N; ++i)
    if (KindIndex(rows[i].kind) != i) return false;
  return true;
}
static_assert(OneRowPerKind(kRuleKinds), "kRuleKinds holds every kind once, in RuleKind order");

constexpr const RuleKindName& KindName(RuleKind kind) { return kRuleKinds[KindIndex(kind)]; }

// The kind a TODO letter names (capitals only); null for any other byte.
constexpr const RuleKindName* RuleKindOfLetter(char letter) {
  for (const RuleKindName& k : kRuleKinds)
    if (k.letter == letter) return &k;
  return nullptr;
}

// True when every letter of `todo` names a rule kind (an empty TODO too:
// a message then goes through no kind).
constexpr bool IsTodoLetters(std::string_view todo) {
  for (char c : todo)
    if (RuleKindOfLetter(c) == nullptr) return false;
  return true;
}

// The order a message goes through the kinds without a TODO entry: every
// kind once, in table order ("IOFCK").
inline constexpr std::array<char, kRuleKindCount + 1> kDefaultTodoLetters = [] {
  std::array<char, kRuleKindCount + 1> letters{};
  for (size_t i = 0; i < kRuleKindCount; ++i) letters[i] = kRuleKinds[i].letter;
  return letters;
}();
inline constexpr const char* kDefaultTodo = kDefaultTodoLetters.data();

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

// A rule name holds up to 40 characters, as FidoNet counts a name. Its
// field in memory, and in a ROUTE.BIN whose names go beyond ASCII, holds 40
// characters of UTF-8 (up to four bytes each); the plain layout of ROUTE.BIN,
// all names ASCII, holds a byte a character.
inline constexpr size_t kRuleNameChars = 40;
inline constexpr size_t kWideNameBytes = 4 * kRuleNameChars;
inline constexpr size_t kPlainNameBytes = kRuleNameChars;
static_assert(kWideNameBytes <= 255, "a name's length fits its length byte");

// Every record is a template over the bytes of its name fields: Rule<
// kWideNameBytes> in memory (InRule and so on), Rule<kPlainNameBytes> in the
// plain layout of ROUTE.BIN. Each calls f(text, isName) with each of its text
// fields in ForEachText: the names (isName) and the other texts (the changes
// of a FLAGS entry, 40 bytes in both), so that a field's length and the
// names' bytes are checked without naming a kind. Fields() ties every field,
// in order, so that a record of one width is made from one of the other
// field by field (see Resized in route_bin.cpp).

template <size_t W>
struct InRecord {
  static constexpr RuleKind kKind = RuleKind::kIn;
  PackedText<W> toName;
  FidoAddress destAddr;
  PackedText<W> newToName;
  FidoAddress newDestAddr;

  template <typename F>
  void ForEachText(F f) const { f(toName, true), f(newToName, true); }
  auto Fields() { return std::tie(toName, destAddr, newToName, newDestAddr); }
  auto Fields() const { return std::tie(toName, destAddr, newToName, newDestAddr); }
};
static_assert(sizeof(InRecord<kPlainNameBytes>) == 98);
static_assert(offsetof(InRecord<kPlainNameBytes>, toName) == 0);
static_assert(offsetof(InRecord<kPlainNameBytes>, destAddr) == 41);
static_assert(offsetof(InRecord<kPlainNameBytes>, newToName) == 49);
static_assert(offsetof(InRecord<kPlainNameBytes>, newDestAddr) == 90);
static_assert(sizeof(InRecord<kWideNameBytes>) == 338);
static_assert(offsetof(InRecord<kWideNameBytes>, destAddr) == 161);
static_assert(offsetof(InRecord<kWideNameBytes>, newToName) == 169);
static_assert(offsetof(InRecord<kWideNameBytes>, newDestAddr) == 330);

// The test OUT, FLAGS, CC and KILL records begin with: sender, origin,
// receiver, destination.
template <size_t W>
struct RuleMatchOf {
  PackedText<W> fromName;
  FidoAddress origAddr;
  PackedText<W> toName;
  FidoAddress destAddr;

  template <typename F>
  void ForEachText(F f) const { f(fromName, true), f(toName, true); }
  auto Fields() { return std::tie(fromName, origAddr, toName, destAddr); }
  auto Fields() const { return std::tie(fromName, origAddr, toName, destAddr); }
};
using RuleMatch = RuleMatchOf<kWideNameBytes>;
static_assert(sizeof(RuleMatchOf<kPlainNameBytes>) == 98);
static_assert(offsetof(RuleMatchOf<kPlainNameBytes>, fromName) == 0);
static_assert(offsetof(RuleMatchOf<kPlainNameBytes>, origAddr) == 41);
static_assert(offsetof(RuleMatchOf<kPlainNameBytes>, toName) == 49);
static_assert(offsetof(RuleMatchOf<kPlainNameBytes>, destAddr) == 90);
static_assert(sizeof(RuleMatch) == 338);
static_assert(offsetof(RuleMatch, origAddr) == 161);
static_assert(offsetof(RuleMatch, toName) == 169);
static_assert(offsetof(RuleMatch, destAddr) == 330);

template <size_t W>
struct OutRecord {
  static constexpr RuleKind kKind = RuleKind::kOut;
  RuleMatchOf<W> match;
  PackedText<W> newFromName;

  template <typename F>
  void ForEachText(F f) const { match.ForEachText(f), f(newFromName, true); }
  auto Fields() { return std::tie(match, newFromName); }
  auto Fields() const { return std::tie(match, newFromName); }
};
static_assert(sizeof(OutRecord<kPlainNameBytes>) == 139);
static_assert(offsetof(OutRecord<kPlainNameBytes>, match) == 0);
static_assert(offsetof(OutRecord<kPlainNameBytes>, newFromName) == 98);
static_assert(sizeof(OutRecord<kWideNameBytes>) == 499);
static_assert(offsetof(OutRecord<kWideNameBytes>, newFromName) == 338);

// The bytes of a FLAGS entry's changes ("+C-K") that are kept: the first
// 40 of the entry's rest, its blanks then taken out.
inline constexpr size_t kFlagChangesMax = 40;

template <size_t W>
struct FlagsRecord {
  static constexpr RuleKind kKind = RuleKind::kFlags;
  RuleMatchOf<W> match;
  PackedText<kFlagChangesMax> flagChanges;

  template <typename F>
  void ForEachText(F f) const { match.ForEachText(f), f(flagChanges, false); }
  auto Fields() { return std::tie(match, flagChanges); }
  auto Fields() const { return std::tie(match, flagChanges); }
};
static_assert(sizeof(FlagsRecord<kPlainNameBytes>) == 139);
static_assert(offsetof(FlagsRecord<kPlainNameBytes>, match) == 0);
static_assert(offsetof(FlagsRecord<kPlainNameBytes>, flagChanges) == 98);
static_assert(sizeof(FlagsRecord<kWideNameBytes>) == 379);
static_assert(offsetof(FlagsRecord<kWideNameBytes>, flagChanges) == 338);

template <size_t W>
struct CcRecord {
  static constexpr RuleKind kKind = RuleKind::kCc;
  RuleMatchOf<W> match;
  PackedText<W> copyToName;
  FidoAddress copyDestAddr;
  uint8_t addNote;

  template <typename F>
  void ForEachText(F f) const { match.ForEachText(f), f(copyToName, true); }
  auto Fields() { return std::tie(match, copyToName, copyDestAddr, addNote); }
  auto Fields() const { return std::tie(match, copyToName, copyDestAddr, addNote); }
};
static_assert(sizeof(CcRecord<kPlainNameBytes>) == 148);
static_assert(offsetof(CcRecord<kPlainNameBytes>, match) == 0);
static_assert(offsetof(CcRecord<kPlainNameBytes>, copyToName) == 98);
static_assert(offsetof(CcRecord<kPlainNameBytes>, copyDestAddr) == 139);
static_assert(offsetof(CcRecord<kPlainNameBytes>, addNote) == 147);
static_assert(sizeof(CcRecord<kWideNameBytes>) == 508);
static_assert(offsetof(CcRecord<kWideNameBytes>, copyToName) == 338);
static_assert(offsetof(CcRecord<kWideNameBytes>, copyDestAddr) == 499);
static_assert(offsetof(CcRecord<kWideNameBytes>, addNote) == 507);

template <size_t W>
struct KillRecord {
  static constexpr RuleKind kKind = RuleKind::kKill;
  RuleMatchOf<W> match;

  template <typename F>
  void ForEachText(F f) const { match.ForEachText(f); }
  auto Fields() { return std::tie(match); }
  auto Fields() const { return std::tie(match); }
};
static_assert(sizeof(KillRecord<kPlainNameBytes>) == 98);
static_assert(offsetof(KillRecord<kPlainNameBytes>, match) == 0);
static_assert(sizeof(KillRecord<kWideNameBytes>) == 338);

// The records as the run holds them.
using InRule = InRecord<kWideNameBytes>;
using OutRule = OutRecord<kWideNameBytes>;
using FlagsRule = FlagsRecord<kWideNameBytes>;
using CcRule = CcRecord<kWideNameBytes>;
using KillRule = KillRecord<kWideNameBytes>;

// The record `Rule` with name fields of `W` bytes: PlainRecord<InRule> is
// InRecord<kPlainNameBytes>.
template <typename Rule, size_t W>
struct WithNameBytes;
template <template <size_t> class Record, size_t V, size_t W>
struct WithNameBytes<Record<V>, W> {
  using type = Record<W>;
};
template <typename Rule>
using PlainRecord = typename WithNameBytes<Rule, kPlainNameBytes>::type;

// The head of ROUTE.BIN: the count of every table and the log settings.
struct RouteBinHeader {
  uint16_t counts[kRuleKindCount];  // records of each table, in RuleKind order
  PackedText<255> logPath;
  uint8_t logEnabled;

  uint16_t& count(RuleKind kind) { return counts[KindIndex(kind)]; }
  uint16_t count(RuleKind kind) const { return counts[KindIndex(kind)]; }
};
static_assert(sizeof(RouteBinHeader) == 267);
static_assert(offsetof(RouteBinHeader, counts) == 0);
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

// The mark of rule names beyond ASCII. It comes last, behind the records
// (and the TODO and LOGP blocks, when there are), and only when a rule name
// holds a byte above 127; the records of such a file are those of memory,
// their name fields kWideNameBytes long, every name UTF-8 of at most 40
// characters. A ROUTE.BIN of ASCII names keeps the plain layout. Neither an
// earlier version's file (code page bytes without a mark, or names cut to 40
// bytes of UTF-8 under the mark "UTF8") nor this one is taken for the other:
// a loader refuses a file whose size does not add up in its own layout, and
// this one refuses names above 127 without its mark. `source` is the charset
// the route file was read in: "UTF-8", or the node's charset for a file that
// is not UTF-8.
struct RouteBinUtf8 {
  char tag[4];  // "WIDE"
  PackedText<40> source;
};
static_assert(sizeof(RouteBinUtf8) == 45);
inline constexpr char kRouteBinUtf8Tag[4] = {'W', 'I', 'D', 'E'};
#pragma pack(pop)

constexpr size_t kTableSlots = 2000;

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

// The record tables, one vector per kind, in RuleKind order. A new kind's
// record joins this list.
using RuleTableList = std::tuple<std::vector<InRule>, std::vector<OutRule>,
                                 std::vector<FlagsRule>, std::vector<CcRule>,
                                 std::vector<KillRule>>;

template <size_t... I>
constexpr bool TablesInKindOrder(std::index_sequence<I...>) {
  return ((KindIndex(std::tuple_element_t<I, RuleTableList>::value_type::kKind) == I) && ...);
}
static_assert(std::tuple_size_v<RuleTableList> == kRuleKindCount &&
                  TablesInKindOrder(std::make_index_sequence<kRuleKindCount>()),
              "RuleTableList holds one table of every kind, in RuleKind order");

// The rule tables. Position p (1-based, as the rules number them) of a table
// is element p - 1 of its vector; the header's counts are the sizes.
struct RouteTables {
  RouteBinHeader header{};
  RuleTableList records;

  // The table of the record type Rule: rules<InRule>() and so on.
  template <typename Rule>
  std::vector<Rule>& rules() { return std::get<std::vector<Rule>>(records); }
  template <typename Rule>
  const std::vector<Rule>& rules() const { return std::get<std::vector<Rule>>(records); }

  // Calls f with every table, in RuleKind order. f takes each vector type,
  // as a lambda [&]<typename Rule>(std::vector<Rule>& table) does.
  template <typename F>
  void ForEachTable(F f) { std::apply([&f](auto&... table) { (f(table), ...); }, records); }
  template <typename F>
  void ForEachTable(F f) const {
    std::apply([&f](const auto&... table) { (f(table), ...); }, records);
  }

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

// Sets the counts of `header` to the sizes of the tables of `t`.
void CountRules(RouteBinHeader& header, const RouteTables& t);

// True when a name field of a rule holds a byte above 127.
bool AnyUnicodeName(const RouteTables& tables);

// Releases the rule records; the counts keep their values.
void FreeRouteTables(RouteTables& tables);

// Calls `f` with every name of every record (not FLAGS changes).
template <typename F>
void ForAllNames(const RouteTables& t, F f) {
  t.ForEachTable([&f]<typename Rule>(const std::vector<Rule>& table) {
    for (const Rule& r : table)
      r.ForEachText([&f](const auto& text, bool isName) {
        if (isName) f(text.view());
      });
  });
}

}  // namespace halvek
