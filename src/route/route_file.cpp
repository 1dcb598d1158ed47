// The route file ROUTE.HV: reading it line by line, checking every entry and
// turning the rule entries into the records of the rule tables.
#include "route/route_file.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/file_helpers.h"
#include "platform/names.h"
#include "text/address_text.h"
#include "text/charset.h"
#include "text/text.h"

namespace halvek {
namespace {

// A target address (the new address of an IN rule, the address of a copy)
// names one system: "*" would write 65535 into INTL, TOPT and MSGID lines.
bool IsTargetAddress(const FidoAddress& a) {
  return a.zone != kAnyValue && a.net != kAnyValue && a.node != kAnyValue && a.point != kAnyValue;
}

// What is wrong with a rule field "name@address" (trimmed): the name before
// the first "@", never empty, and an address that CheckAddressField
// accepts. A lone "*" is any name at any address. Empty when nothing is.
std::string FieldProblem(const std::string& field) {
  if (field == "*") return {};
  size_t at = field.find('@');
  if (at == std::string::npos) return "a name@address was expected";
  if (at == 0) return "a name was expected in front of the \"@\"";
  if (at + 1 >= field.size()) return "an address was expected behind the \"@\"";
  if (CheckAddressField(field)) return {};
  if (field.find(' ', at) != std::string::npos)
    return "an address without blanks was expected behind the \"@\" (a remark stands on a "
           "line of its own)";
  return "an address zone:net/node or zone:net/node.point was expected behind the \"@\" "
         "(\"*\" for any value)";
}

struct RuleField {
  std::string name;
  FidoAddress address;
};

// A name as the rules hold it: UTF-8, every "&" standing for a blank, cut to
// 40 characters. `source` is the charset of the
// route file; it is null for a file that is UTF-8, and an ASCII name is the
// same in every charset. A byte that maps to no character becomes "?".
std::string RuleName(std::string_view raw, const Charset* source) {
  std::string name =
      source != nullptr && !IsAscii(raw) ? source->ToUtf8Marked(raw) : std::string(raw);
  for (char& c : name)
    if (c == '&') c = ' ';
  return std::string(CutCharacters(name, kRuleNameChars));
}

// The name and address of a field FieldValid accepted.
RuleField TakeField(const std::string& field, const Charset* source) {
  if (field == "*") return {"*", kAnyAddress};
  size_t at = field.find('@');
  return {RuleName(std::string_view(field).substr(0, at), source),
          ReadAddress(std::string_view(field).substr(at + 1), AddressForm::kPattern)
              .value_or(FidoAddress{})};
}

// Splits off the text up to the first blank of `text` as *piece and leaves
// what follows that blank, trimmed, in `text`. Without a blank the piece is
// the whole text and the rest is empty: the field behind it is missing.
void SplitAtBlank(std::string& text, std::string* piece) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    *piece = std::move(text);
    text.clear();
    return;
  }
  *piece = text.substr(0, blank);
  text.erase(0, blank + 1);
  Trim(text);
}

// The test of an OUT, FLAGS, CC or KILL entry from its first two fields.
RuleMatch Match(const RuleField& from, const RuleField& to) {
  return {from.name, from.address, to.name, to.address};
}

class RouteCompiler {
 public:
  // `scanOnly`: every line is only told apart, entry or not, and the lines
  // passed over are told; nothing is checked or filled.
  explicit RouteCompiler(const RouteSetup& setup, bool scanOnly = false)
      : setup_(setup), scanOnly_(scanOnly) {}

  // The first invalid entry, or none.
  RouteError Compile(std::string_view contents) {
    // A byte 0x1A ends the file, as in files carried over from DOS.
    size_t eof = contents.find('\x1A');
    if (eof != std::string_view::npos) contents = contents.substr(0, eof);
    // A file that is well-formed UTF-8 is read as UTF-8 (an ASCII file is
    // both); any other is in the node's charset.
    source_ = IsValidUtf8(contents) ? nullptr : &setup_.nodeCharset;
    // The byte order mark some editors put in front of UTF-8 is no entry.
    if (source_ == nullptr && contents.starts_with("\xEF\xBB\xBF")) contents.remove_prefix(3);
    if (!scanOnly_) setup_.tables.namesSource = source_ != nullptr ? source_->name() : "UTF-8";
    std::string_view raw;
    while (NextLine(contents, &raw)) {
      ++line_;
      std::string text = Cut(raw, kTextMax);
      Trim(text);
      // A log path is taken whole, however long.
      if (raw.size() > kTextMax && UpperCase(text).starts_with("LOGFILE ")) {
        text = std::string(raw);
        Trim(text);
      }
      if (RouteError e = Entry(text); !e.ok()) return e;
    }
    return {};
  }

  // The header's counts follow the tables.
  void Counted() { CountRules(setup_.tables.header, setup_.tables); }

 private:
  // The entry on the current line is invalid: "Line N" + kindText, and
  // what is wrong in it (`detail`, may be empty).
  RouteError Fail(std::string_view kindText, std::string_view detail = {}) const {
    return RouteError{RouteError::kInvalid, line_, std::string(kindText), {}, std::string(detail)};
  }
  // The current entry is invalid, for `detail`.
  RouteError Invalid(std::string_view detail) const {
    return Fail(", invalid " + keyword_ + "-entry", detail);
  }
  // The field `number` of the entry (counted from 1 behind the keyword),
  // written as `field`, is not what `wanted` says was expected.
  RouteError BadField(int number, const std::string& field, std::string_view wanted) const {
    return Invalid("Field " + std::to_string(number) + " \"" + Utf8Text(field) +
                   "\": " + std::string(wanted));
  }
  // The field `number` is not there at all.
  RouteError MissingField(int number, std::string_view wanted) const {
    return Invalid("Field " + std::to_string(number) + " is missing: " + std::string(wanted) +
                   " was expected");
  }
  // The field `number`, when it is no valid rule field.
  RouteError CheckField(int number, const std::string& field) const {
    if (field.empty()) return MissingField(number, "a name@address");
    if (std::string problem = FieldProblem(field); !problem.empty())
      return BadField(number, field, problem);
    return {};
  }
  // A text of the route file in UTF-8, as the screen and the lines passed
  // over show it.
  std::string Utf8Text(const std::string& text) const {
    return source_ != nullptr && !IsAscii(text) ? source_->ToUtf8Marked(text) : text;
  }

  RouteError Entry(const std::string& text) {
    if (text.empty() || text[0] == ';') return {};
    std::string upper = UpperCase(text);
    std::string_view up(upper);
    if (up.starts_with("TODO ")) return scanOnly_ ? RouteError{} : Todo(text.substr(4));
    if (up.starts_with("LOGFILE ")) {
      if (!scanOnly_) LogFile(text.substr(8));
      return {};
    }
    // The first kind, in table order, one of whose keywords begins the
    // entry, followed by a blank.
    std::optional<RouteError> ruled;
    ForEachKind([&]<typename Rule>() {
      for (const char* keyword : {Rule::kName.keyword, Rule::kName.secondKeyword})
        if (!ruled && keyword != nullptr && up.starts_with(keyword) &&
            up.substr(std::strlen(keyword)).starts_with(' '))
          ruled = scanOnly_ ? RouteError{} : Add<Rule>(keyword, text.substr(std::strlen(keyword)));
    });
    if (ruled) return std::move(*ruled);
    PassOver(text);
    return {};
  }

  // A line that is no entry goes by; the rule check wants to hear of it.
  void PassOver(const std::string& text) {
    if (setup_.passedOver == nullptr) return;
    (*setup_.passedOver)(line_, Utf8Text(text));
  }

  // The value is taken as written: only the capitals of the rule kinds.
  RouteError Todo(std::string value) {
    Trim(value);
    setup_.todo = value;
    if (!IsTodoLetters(value))
      return Fail(", invalid TODO-string",
                  "Value \"" + Utf8Text(value) +
                      "\": only the capital letters I, O, F, C and K were expected");
    return {};
  }

  // A '\' of a path carried over from DOS is the separator; a bare file name
  // lies in the state directory of the home.
  void LogFile(std::string value) {
    Trim(value);
    SeparatorsFromDos(value);
    if (value.find(kSeparator) == std::string::npos) value = setup_.stateDir + value;
    setup_.tables.header.logEnabled = true;
    setup_.tables.header.logPath = value;
  }

  // An entry of the kind Rule, written with `keyword` (the kind's own or
  // its second one), `entry` being the text behind the keyword: parsed by
  // the Parse of its kind and added to its table.
  template <typename Rule>
  RouteError Add(const char* keyword, std::string entry) {
    Trim(entry);
    keyword_ = keyword;
    if (setup_.tables.header.count<Rule>() >= kTableSlots)
      return Fail(
          ", too many " + keyword_ + "-entries",
          "At most " + std::to_string(kTableSlots) + " entries of one kind fit the rule tables");
    Rule r{};
    if (RouteError e = Parse(entry, keyword != Rule::kName.keyword, r); !e.ok()) return e;
    setup_.tables.rules<Rule>().push_back(std::move(r));
    Counted();
    return {};
  }

  // The parse of each kind: the rule an entry gives, written with the
  // kind's second keyword (`second`) or its own, or why it is invalid.

  // The two fields of an IN or KILL entry, the second being the rest of it.
  // *second is the second field as written.
  RouteError TwoFields(std::string entry, RuleField* a, RuleField* b, std::string* second) {
    std::string f1;
    SplitAtBlank(entry, &f1);
    Trim(f1);
    if (RouteError e = CheckField(1, f1); !e.ok()) return e;
    if (RouteError e = CheckField(2, entry); !e.ok()) return e;
    *a = TakeField(f1, source_);
    *b = TakeField(entry, source_);
    *second = std::move(entry);
    return {};
  }

  // The two fields in front of the rest of an OUT, FLAGS or CC entry; the
  // rest, trimmed, stays in `entry`. A rest that is missing is invalid:
  // `restWanted` says what was expected there.
  RouteError FieldsAndRest(std::string& entry, std::string_view restWanted, RuleField* a,
                           RuleField* b) {
    std::string f1, f2;
    SplitAtBlank(entry, &f1);
    Trim(f1);
    SplitAtBlank(entry, &f2);
    Trim(f2);
    if (RouteError e = CheckField(1, f1); !e.ok()) return e;
    if (RouteError e = CheckField(2, f2); !e.ok()) return e;
    if (entry.empty()) return MissingField(3, restWanted);
    *a = TakeField(f1, source_);
    *b = TakeField(f2, source_);
    return {};
  }

  // IN receiver new-receiver: the new address names one system.
  RouteError Parse(const std::string& entry, bool, InRule& r) {
    RuleField a, b;
    std::string second;
    if (RouteError e = TwoFields(entry, &a, &b, &second); !e.ok()) return e;
    if (!IsTargetAddress(b.address))
      return BadField(2, second, "the new address must name one system, without \"*\"");
    r = {a.name, a.address, b.name, b.address};
    return {};
  }

  // OUT sender receiver new-sender-name
  RouteError Parse(std::string entry, bool, OutRule& r) {
    RuleField a, b;
    if (RouteError e = FieldsAndRest(entry, "the new sender name", &a, &b); !e.ok()) return e;
    r = {Match(a, b), RuleName(entry, source_)};
    return {};
  }

  // FLAGS sender receiver changes: signs and flag letters, blanks between.
  RouteError Parse(std::string entry, bool, FlagsRule& r) {
    RuleField a, b;
    if (RouteError e = FieldsAndRest(entry, "a list of flag changes", &a, &b); !e.ok()) return e;
    for (char c : UpperCase(entry)) {
      if (c == ' ' || c == '+' || c == '-') continue;
      if (!IsFlagLetter(c))
        return BadField(3, entry,
                        "only + and - and the flag letters P, K, R, C, S, L, H and I were "
                        "expected");
    }
    std::string changes = Cut(UpperCase(entry), kFlagChangesMax);
    std::erase(changes, ' ');
    r = {Match(a, b), changes};
    return {};
  }

  // CC or CC2 (`second`: without the notice) sender receiver copy-receiver:
  // the copy's address names one system.
  RouteError Parse(std::string entry, bool second, CcRule& r) {
    RuleField a, b;
    if (RouteError e = FieldsAndRest(entry, "the receiver of the copy (name@address)", &a, &b);
        !e.ok())
      return e;
    if (RouteError e = CheckField(3, entry); !e.ok()) return e;
    RuleField c = TakeField(entry, source_);
    if (!IsTargetAddress(c.address))
      return BadField(3, entry, "the copy's address must name one system, without \"*\"");
    r = {Match(a, b), c.name, c.address, !second};
    return {};
  }

  // KILL sender receiver
  RouteError Parse(const std::string& entry, bool, KillRule& r) {
    RuleField a, b;
    std::string second;
    if (RouteError e = TwoFields(entry, &a, &b, &second); !e.ok()) return e;
    r = {Match(a, b)};
    return {};
  }

  const RouteSetup& setup_;
  const bool scanOnly_;
  const Charset* source_ = nullptr;  // charset of the names, null for UTF-8
  std::string keyword_;              // of the current entry, for its error text
  uint16_t line_ = 0;                // physical line number, comments and empty lines counted
};

}  // namespace

bool CheckAddressField(std::string_view field) {
  std::string s(field);
  Trim(s);
  size_t at = s.find('@');
  if (at != std::string::npos) s.erase(0, at + 1);
  return ReadAddress(s, AddressForm::kPattern).has_value();
}

namespace {

std::string Field(std::string_view name, const FidoAddress& a) {
  const std::string address = PatternText(a);
  if (name == "*" && address == "*") return "*";
  return std::string(name) + "@" + address;
}

// The sender and receiver fields of an entry that begins with a RuleMatch.
std::string Sides(const RuleMatch& m) {
  return Field(m.fromName, m.origAddr) + "  " + Field(m.toName, m.destAddr);
}

}  // namespace

EntryText RuleEntryText(const InRule& r) {
  return {InRule::kName.keyword,
          Field(r.toName, r.destAddr) + "  ->  " + Field(r.newToName, r.newDestAddr)};
}

EntryText RuleEntryText(const OutRule& r) {
  return {OutRule::kName.keyword, Sides(r.match) + "  ->  " + r.newFromName};
}

EntryText RuleEntryText(const FlagsRule& r) {
  return {FlagsRule::kName.keyword, Sides(r.match) + "  ->  " + r.flagChanges};
}

EntryText RuleEntryText(const CcRule& r) {
  return {r.addNote ? CcRule::kName.keyword : CcRule::kName.secondKeyword,
          Sides(r.match) + "  ->  " + Field(r.copyToName, r.copyDestAddr)};
}

EntryText RuleEntryText(const KillRule& r) { return {KillRule::kName.keyword, Sides(r.match)}; }

namespace {

// The text of ROUTE.HV into *contents.
RouteError ReadRouteFile(const RouteSetup& setup, std::string* contents) {
  std::string path = ResolveFileName(setup.env, setup.configDir + kRouteFileName);
  if (IoError err = ReadWholeFile(setup.env, path, contents)) {
    if (CannotOpen(err)) return RouteError{RouteError::kMissing, 0, {}, {}, {}};
    return RouteError{RouteError::kIoError, 0, {}, Status::IoFailure(err, "reading", path), {}};
  }
  return {};
}

}  // namespace

RouteError ScanRouteFile(const RouteSetup& setup) {
  std::string contents;
  if (RouteError e = ReadRouteFile(setup, &contents); !e.ok()) return e;
  return RouteCompiler(setup, true).Compile(contents);
}

RouteError CompileRouteFile(const RouteSetup& setup) {
  std::string contents;
  if (RouteError e = ReadRouteFile(setup, &contents); !e.ok()) return e;
  // The records are made afresh.
  FreeRouteTables(setup.tables);
  RouteCompiler compiler(setup);
  compiler.Counted();
  if (RouteError e = compiler.Compile(contents); !e.ok()) return e;
  setup.tables.unicodeNames = AnyUnicodeName(setup.tables);
  return {};
}

}  // namespace halvek
