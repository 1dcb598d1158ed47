// The rule tables of a run: the rules of every kind as the run holds them,
// the list of the kinds, and the TODO order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "text/address_text.h"

namespace halvek {

// What names a rule kind: its TODO letter and the keyword(s) of its entries.
struct RuleKindName {
  char letter;          // in the TODO entry
  const char* keyword;  // of its entries in the route file
  // The keyword of a second form of the entry, null for none (CC2: a CC
  // entry without the notice block).
  const char* secondKeyword;
};

// A rule name holds up to 40 characters of UTF-8, as FidoNet counts a name.
inline constexpr size_t kRuleNameChars = 40;

// The bytes of a FLAGS entry's changes ("+C-K") that are kept: the first
// 40 of the entry's rest, its blanks then taken out.
inline constexpr size_t kFlagChangesMax = 40;

// The rules, one struct a kind, each naming its kind in kName. ForEachText
// calls f(text, isName) with each of its texts: the names (isName) and the
// other texts (the changes of a FLAGS entry), so that the names are looked
// at without naming a kind.

// IN receiver new-receiver
struct InRule {
  static constexpr RuleKindName kName{'I', "IN", nullptr};
  std::string toName;
  FidoAddress destAddr{};
  std::string newToName;
  FidoAddress newDestAddr{};

  template <typename F>
  void ForEachText(F f) const {
    f(toName, true), f(newToName, true);
  }
  bool operator==(const InRule&) const = default;
};

// The test OUT, FLAGS, CC and KILL rules begin with: sender, origin,
// receiver, destination.
struct RuleMatch {
  std::string fromName;
  FidoAddress origAddr{};
  std::string toName;
  FidoAddress destAddr{};

  template <typename F>
  void ForEachText(F f) const {
    f(fromName, true), f(toName, true);
  }
  bool operator==(const RuleMatch&) const = default;
};

// OUT sender receiver new-sender-name
struct OutRule {
  static constexpr RuleKindName kName{'O', "OUT", nullptr};
  RuleMatch match;
  std::string newFromName;

  template <typename F>
  void ForEachText(F f) const {
    match.ForEachText(f), f(newFromName, true);
  }
  bool operator==(const OutRule&) const = default;
};

// FLAGS sender receiver changes
struct FlagsRule {
  static constexpr RuleKindName kName{'F', "FLAGS", nullptr};
  RuleMatch match;
  std::string flagChanges;

  template <typename F>
  void ForEachText(F f) const {
    match.ForEachText(f), f(flagChanges, false);
  }
  bool operator==(const FlagsRule&) const = default;
};

// CC (addNote) or CC2 sender receiver copy-receiver
struct CcRule {
  static constexpr RuleKindName kName{'C', "CC", "CC2"};
  RuleMatch match;
  std::string copyToName;
  FidoAddress copyDestAddr{};
  bool addNote = false;

  template <typename F>
  void ForEachText(F f) const {
    match.ForEachText(f), f(copyToName, true);
  }
  bool operator==(const CcRule&) const = default;
};

// KILL sender receiver
struct KillRule {
  static constexpr RuleKindName kName{'K', "KILL", nullptr};
  RuleMatch match;

  template <typename F>
  void ForEachText(F f) const {
    match.ForEachText(f);
  }
  bool operator==(const KillRule&) const = default;
};

// The rule kinds, in the order of their tables (in memory and in ROUTE.BIN)
// and of the default TODO order. A kind is its entry here, its struct above,
// its parse and rule check text in route_file.cpp, its action in actions/
// and its record in route_bin.cpp; the tables, the TODO check, the parse
// dispatch, the rule check's listing and the dispatch of a TODO letter
// follow from this list.
using RuleKinds = std::tuple<InRule, OutRule, FlagsRule, CcRule, KillRule>;

inline constexpr size_t kRuleKindCount = std::tuple_size_v<RuleKinds>;

// The rule of the kind at `index` of RuleKinds.
template <size_t I>
using RuleKindAt = std::tuple_element_t<I, RuleKinds>;

// The place of `Rule` in RuleKinds.
template <typename Rule>
constexpr size_t KindIndex() {
  return []<size_t... I>(std::index_sequence<I...>) {
    constexpr bool same[] = {std::is_same_v<Rule, RuleKindAt<I>>...};
    size_t index = 0;
    while (index < kRuleKindCount && !same[index]) ++index;
    return index;
  }
  (std::make_index_sequence<kRuleKindCount>());
}

// Calls f.template operator()<Rule>() for every kind, in table order.
template <typename F>
constexpr void ForEachKind(F&& f) {
  [&f]<size_t... I>(std::index_sequence<I...>) { (f.template operator()<RuleKindAt<I>>(), ...); }
  (std::make_index_sequence<kRuleKindCount>());
}

// One row a kind, in table order, made by `row.template operator()<Rule>()`.
template <typename F>
constexpr auto KindRows(F row) {
  return [&row]<size_t... I>(std::index_sequence<I...>) {
    return std::array{row.template operator()<RuleKindAt<I>>()...};
  }
  (std::make_index_sequence<kRuleKindCount>());
}

// The names of the kinds, in table order.
inline constexpr std::array<RuleKindName, kRuleKindCount> kRuleKinds =
    KindRows([]<typename Rule>() { return Rule::kName; });

// The place in the tables of the kind a TODO letter names (capitals only);
// kRuleKindCount for any other byte.
constexpr size_t KindOfLetter(char letter) {
  size_t i = 0;
  while (i < kRuleKindCount && kRuleKinds[i].letter != letter) ++i;
  return i;
}

// True when every letter of `todo` names a rule kind (an empty TODO too:
// a message then goes through no kind).
constexpr bool IsTodoLetters(std::string_view todo) {
  for (char c : todo)
    if (KindOfLetter(c) == kRuleKindCount) return false;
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

// The slots of a table: no kind holds more rules.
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

// The tables, one vector a kind, in table order.
template <typename Kinds>
struct TablesOf;
template <typename... Rule>
struct TablesOf<std::tuple<Rule...>> {
  using type = std::tuple<std::vector<Rule>...>;
};
using RuleTableList = TablesOf<RuleKinds>::type;

// The counts of the tables and the log settings (LOGFILE).
struct RouteHeader {
  std::array<uint16_t, kRuleKindCount> counts{};  // rules of each table, in table order
  std::string logPath;                            // whole, however long
  bool logEnabled = false;

  template <typename Rule>
  uint16_t& count() {
    static_assert(KindIndex<Rule>() < kRuleKindCount, "a rule kind of RuleKinds");
    return counts[KindIndex<Rule>()];
  }
  template <typename Rule>
  uint16_t count() const {
    return counts[KindIndex<Rule>()];
  }
  bool operator==(const RouteHeader&) const = default;
};

// The rule tables. Position p (1-based, as the rules number them) of a table
// is element p - 1 of its vector; the header's counts are the sizes.
struct RouteTables {
  RouteHeader header;
  RuleTableList records;

  // The table of the rule type Rule: rules<InRule>() and so on.
  template <typename Rule>
  std::vector<Rule>& rules() {
    return std::get<std::vector<Rule>>(records);
  }
  template <typename Rule>
  const std::vector<Rule>& rules() const {
    return std::get<std::vector<Rule>>(records);
  }

  // Calls f with every table, in table order. f takes each vector type,
  // as a lambda [&]<typename Rule>(std::vector<Rule>& table) does.
  template <typename F>
  void ForEachTable(F f) {
    std::apply([&f](auto&... table) { (f(table), ...); }, records);
  }
  template <typename F>
  void ForEachTable(F f) const {
    std::apply([&f](const auto&... table) { (f(table), ...); }, records);
  }

  bool logEnabled() const { return header.logEnabled; }
  std::string_view logPath() const { return header.logPath; }

  // Some rule name holds a byte above 127 (a UTF-8 character); set when the
  // tables are compiled or loaded. Without one, every name test is the
  // plain ASCII one.
  bool unicodeNames = false;
  // The charset the route file's names were read in: "UTF-8" or the node's.
  std::string namesSource;
};

// Sets the counts of `header` to the sizes of the tables of `t`.
void CountRules(RouteHeader& header, const RouteTables& t);

// True when a name of a rule holds a byte above 127.
bool AnyUnicodeName(const RouteTables& tables);

// Releases the rules; the counts keep their values.
void FreeRouteTables(RouteTables& tables);

// Calls `f` with every name of every rule (not FLAGS changes).
template <typename F>
void ForAllNames(const RouteTables& t, F f) {
  t.ForEachTable([&f]<typename Rule>(const std::vector<Rule>& table) {
    for (const Rule& r : table)
      r.ForEachText([&f](std::string_view text, bool isName) {
        if (isName) f(text);
      });
  });
}

}  // namespace halvek
