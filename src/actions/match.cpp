// The rules of a kind applied to the current message: every entry of the
// kind's table is tried against the Envelope as it stands when the entry
// comes up, in table order, and every entry that matches runs its action.
// A TODO letter finds its kind's pass in kKindPasses, one row a kind of
// RuleKinds, each running the kind's RuleAction.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "actions/message_names.h"
#include "actions/message_work.h"
#include "text/charset.h"
#include "text/text.h"

namespace halvek {
namespace {

// Looks at `name` as the name tests see it: its bytes, and when they are
// not ASCII only, the name read in the message's charset.
void Look(MessageWork& work, SeenName& seen, std::string_view name) {
  seen.bytes = name;
  seen.ascii = IsAscii(name);
  if (!seen.ascii) seen.mapped = MessageNameAsUtf8(work, name, &seen.utf8);
}

// The names of the message as they stand now.
void LookAtNames(MessageWork& work) {
  const Envelope& e = work.msg.envelope;
  Look(work, work.current.seenFrom, e.fromName);
  Look(work, work.current.seenTo, e.toName);
  work.current.namesSeen = true;
}

// The Envelope and its two names as the name tests see them, looked at once
// per message (every pass of it uses them) and again after every action.
struct Seen {
  const Envelope& e;
  const SeenName& from;
  const SeenName& to;
  bool unicodeRules;  // some rule name holds a character beyond ASCII

  explicit Seen(MessageWork& work)
      : e(work.msg.envelope),
        from(work.current.seenFrom),
        to(work.current.seenTo),
        unicodeRules(work.rules.unicodeNames) {
    if (!work.current.namesSeen) LookAtNames(work);
  }
};

// The test of NameMatches for a name beyond ASCII, or a rule name that may
// fold to an ASCII one: kept out of line, so that the common test stays
// small.
[[gnu::noinline]] bool NameMatchesFolded(std::string_view p, const SeenName& seen,
                                         const Seen& all) {
  if (!seen.ascii) return seen.mapped && SameNameFolded(p, seen.utf8);
  // A rule name beyond ASCII may still fold to an ASCII one (the Kelvin sign
  // to "k"); only a route file holding such names pays for the test.
  return all.unicodeRules && !IsAscii(p) && SameNameFolded(p, seen.bytes);
}

// A lone "*" is any name. Otherwise the names are compared whole (a rule
// name holds up to 40 characters, a message's name what its header field
// holds) and without regard to case. Two ASCII names are compared upper-cased
// (a-z), without building the upper-cased copies for every rule; any other
// pair as Unicode, every letter case-folded. A
// name holding a byte that its charset does not map matches only "*".
inline bool NameMatches(std::string_view p, const SeenName& seen, const Seen& all) {
  if (p.size() == 1 && p[0] == '*') return true;
  if (seen.ascii) {
    if (EqualAnyCase(p, seen.bytes)) return true;
    if (!all.unicodeRules) return false;
  }
  return NameMatchesFolded(p, seen, all);
}

// 65535 in a pattern word is any value.
bool WordMatches(uint16_t pattern, uint16_t value) {
  return pattern == kAnyValue || pattern == value;
}

bool AddressMatches(const FidoAddress& pattern, uint16_t zone, uint16_t net, uint16_t node,
                    uint16_t point) {
  return WordMatches(pattern.zone, zone) && WordMatches(pattern.net, net) &&
         WordMatches(pattern.node, node) && WordMatches(pattern.point, point);
}

bool DestMatches(const FidoAddress& pattern, const Envelope& e) {
  return AddressMatches(pattern, e.destZone, e.destNet, e.destNode, e.destPoint);
}

// The test of an IN entry: receiver and destination.
bool Matches(const InRule& r, const Seen& s) {
  return NameMatches(r.toName, s.to, s) && DestMatches(r.destAddr, s.e);
}

// The test of the entries that begin with a RuleMatch (OUT, FLAGS, CC and
// KILL): sender, origin, receiver, destination, in this order.
template <typename Rule>
requires requires(const Rule& r) { r.match; }
bool Matches(const Rule& rule, const Seen& s) {
  const RuleMatch& m = rule.match;
  const Envelope& e = s.e;
  return NameMatches(m.fromName, s.from, s) &&
         AddressMatches(m.origAddr, e.origZone, e.origNet, e.origNode, e.origPoint) &&
         NameMatches(m.toName, s.to, s) && DestMatches(m.destAddr, e);
}

// The pass of one kind: runs the RuleAction of Rule with every entry of its
// table that matches. The count is taken once, when the pass begins; the names are
// looked at again after every action, which may have changed them. An
// action that ends the message's rules (KILL: a deleted message is deleted
// once) ends the pass.
template <typename Rule>
Status ApplyRules(MessageWork& work) {
  const std::vector<Rule>& rules = work.rules.rules<Rule>();
  const size_t count = rules.size();
  if (count == 0) return {};
  Seen seen(work);
  for (size_t i = 0; i < count; ++i) {
    if (!Matches(rules[i], seen)) continue;
    if (Status s = RuleAction(work, rules[i]); !s.ok()) return s;
    if (work.current.stopRules) return {};
    LookAtNames(work);
  }
  return {};
}

// Whether an entry of the table of Rule matches the message as it is.
template <typename Rule>
bool AnyMatches(MessageWork& work) {
  const std::vector<Rule>& rules = work.rules.rules<Rule>();
  if (rules.empty()) return false;
  Seen seen(work);
  for (const Rule& rule : rules)
    if (Matches(rule, seen)) return true;
  return false;
}

// The pass of every kind, in table order, and its test.
struct KindPass {
  Status (*apply)(MessageWork&);
  bool (*anyMatches)(MessageWork&);
};
constexpr std::array<KindPass, kRuleKindCount> kKindPasses = KindRows([]<typename Rule>() {
  return KindPass{ApplyRules<Rule>, AnyMatches<Rule>};
});

}  // namespace

bool AnyRuleMatches(MessageWork& work, std::string_view todo) {
  for (char letter : todo) {
    const size_t kind = KindOfLetter(letter);
    if (kind < kRuleKindCount && kKindPasses[kind].anyMatches(work)) return true;
  }
  return false;
}

Status ApplyRuleKind(MessageWork& work, char letter) {
  // Any other letter, lower case included, does nothing.
  const size_t kind = KindOfLetter(letter);
  if (kind >= kRuleKindCount) return {};
  return kKindPasses[kind].apply(work);
}

}  // namespace halvek
