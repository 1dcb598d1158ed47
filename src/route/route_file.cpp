// The route file ROUTE.HV: reading it line by line, checking every entry and
// turning the rule entries into the records of the rule tables.
#include "route/route_file.h"

#include <string>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/names.h"
#include "text/charset.h"
#include "text/text.h"

namespace halvek {
namespace {

bool IsPartChar(char c) { return (c >= '0' && c <= '9') || c == '*'; }

// Length of the leading run of digits and "*" of `s`.
size_t PartRun(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsPartChar(s[n])) ++n;
  return n;
}

// An address part is "*" alone or decimal digits of a value up to 65535.
// A mix such as "2*" stands for no defined value and is refused.
bool ValidPart(std::string_view part) {
  uint32_t value;
  return part == "*" || DigitsValue(part, kAnyValue, &value);
}

// The decimal value at the start of `s`; 65535 at most.
uint16_t NumberAt(std::string_view s) {
  uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > kAnyValue) return kAnyValue;
  }
  return static_cast<uint16_t>(value);
}

constexpr FidoAddress kAnyAddress{kAnyValue, kAnyValue, kAnyValue, kAnyValue};

// A target address (the new address of an IN rule, the address of a copy)
// names one system: "*" would write 65535 into INTL, TOPT and MSGID lines.
bool IsTargetAddress(const FidoAddress& a) {
  return a.zone != kAnyValue && a.net != kAnyValue && a.node != kAnyValue &&
         a.point != kAnyValue;
}

// A rule field "name@address": the name before the first "@", never empty,
// and an address that CheckAddressField accepts. A lone "*" is any name at
// any address.
bool FieldValid(std::string field) {
  Trim(field);
  if (field == "*") return CheckAddressField(field);
  size_t at = field.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= field.size()) return false;
  return CheckAddressField(field);
}

struct RuleField {
  std::string name;
  FidoAddress address;
};

// A name as the rules hold it: UTF-8, every "&" standing for a blank, cut to
// 40 bytes without splitting a character. `source` is the charset of the
// route file; it is null for a file that is UTF-8, and an ASCII name is the
// same in every charset. A byte that maps to no character becomes "?".
std::string RuleName(std::string_view raw, const Charset* source) {
  std::string name = source != nullptr && !IsAscii(raw) ? source->ToUtf8Marked(raw)
                                                        : std::string(raw);
  for (char& c : name)
    if (c == '&') c = ' ';
  return std::string(CutUtf8(name, kNameMax));
}

// The name and address of a field FieldValid accepted.
RuleField TakeField(const std::string& field, const Charset* source) {
  if (field == "*") return {"*", kAnyAddress};
  size_t at = field.find('@');
  return {RuleName(std::string_view(field).substr(0, at), source),
          ParseAddressPattern(std::string_view(field).substr(at + 1))};
}

// Splits off the text up to the first blank of `text` as *piece and leaves
// what follows that blank, trimmed, in `text`. Without a blank the piece and
// the rest are both empty.
void SplitAtBlank(std::string& text, std::string* piece) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    piece->clear();
    text.clear();
    return;
  }
  *piece = text.substr(0, blank);
  text.erase(0, blank + 1);
  Trim(text);
}

enum class Kind { kIn, kOut, kFlags, kCc, kCc2, kKill };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kIn: return "IN";
    case Kind::kOut: return "OUT";
    case Kind::kFlags: return "FLAGS";
    case Kind::kCc: return "CC";
    case Kind::kCc2: return "CC2";
    case Kind::kKill: return "KILL";
  }
  return "";
}

// The test of an OUT, FLAGS, CC or KILL entry from its first two fields.
RuleMatch Match(const RuleField& from, const RuleField& to) {
  RuleMatch m{};
  m.fromName.assign(from.name);
  m.origAddr = from.address;
  m.toName.assign(to.name);
  m.destAddr = to.address;
  return m;
}

// The first invalid entry, thrown out of the compiler to CompileRouteFile.
struct InvalidEntry {
  uint16_t line;
  std::string kindText;
};

class RouteCompiler {
 public:
  explicit RouteCompiler(const RouteSetup& setup) : setup_(setup) {}

  void Compile(std::string_view contents) {
    // A byte 0x1A ends the file, as in files carried over from DOS.
    size_t eof = contents.find('\x1A');
    if (eof != std::string_view::npos) contents = contents.substr(0, eof);
    // A file that is well-formed UTF-8 is read as UTF-8 (an ASCII file is
    // both); any other is in the node's charset.
    source_ = IsValidUtf8(contents) ? nullptr : &setup_.nodeCharset;
    // The byte order mark some editors put in front of UTF-8 is no entry.
    if (source_ == nullptr && contents.starts_with("\xEF\xBB\xBF")) contents.remove_prefix(3);
    setup_.tables.namesSource = source_ != nullptr ? source_->name() : "UTF-8";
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
      Entry(text);
    }
  }

  // The header's counts follow the tables.
  void Counted() { CountRules(setup_.tables.header, setup_.tables); }

 private:
  [[noreturn]] void Fail(std::string_view kindText) {
    throw InvalidEntry{line_, std::string(kindText)};
  }
  [[noreturn]] void Invalid(Kind kind) {
    Fail(std::string(", invalid ") + KindName(kind) + "-entry");
  }

  void Entry(const std::string& text) {
    if (text.empty() || text[0] == ';') return;
    std::string upper = UpperCase(text);
    std::string_view up(upper);
    if (up.starts_with("TODO ")) {
      Todo(text.substr(4));
    } else if (up.starts_with("IN ")) {
      Rule(Kind::kIn, text.substr(2));
    } else if (up.starts_with("OUT ")) {
      Rule(Kind::kOut, text.substr(3));
    } else if (up.starts_with("FLAGS ")) {
      Rule(Kind::kFlags, text.substr(5));
    } else if (up.starts_with("CC ")) {
      Rule(Kind::kCc, text.substr(2));
    } else if (up.starts_with("CC2 ")) {
      Rule(Kind::kCc2, text.substr(3));
    } else if (up.starts_with("KILL ")) {
      Rule(Kind::kKill, text.substr(4));
    } else if (up.starts_with("LOGFILE ")) {
      LogFile(text.substr(8));
    }
  }

  // The value is taken as written: only the capitals of the rule kinds.
  void Todo(std::string value) {
    Trim(value);
    setup_.todo = value;
    for (char c : value)
      if (RuleKindOfLetter(c) == nullptr) Fail(", invalid TODO-string");
  }

  // A '\' of a path carried over from DOS is the separator; a bare file name
  // lies in the state directory of the home.
  void LogFile(std::string value) {
    Trim(value);
    for (char& c : value)
      if (c == '\\') c = kSeparator;
    if (value.find(kSeparator) == std::string::npos) value = setup_.stateDir + value;
    setup_.tables.header.logEnabled = 1;
    setup_.tables.header.logPath.assign(value);
    setup_.tables.longLogPath = value.size() > sizeof setup_.tables.header.logPath.chars ? value : "";
  }

  // Rules of the kind's table so far; CC and CC2 share one table.
  size_t TableSize(Kind kind) const {
    const RouteTables& t = setup_.tables;
    switch (kind) {
      case Kind::kIn: return t.inRules.size();
      case Kind::kOut: return t.outRules.size();
      case Kind::kFlags: return t.flagsRules.size();
      case Kind::kCc:
      case Kind::kCc2: return t.ccRules.size();
      case Kind::kKill: return t.killRules.size();
    }
    return 0;
  }

 private:
  void Rule(Kind kind, std::string entry) {
    Trim(entry);
    if (TableSize(kind) >= kTableSlots)
      Fail(std::string(", too many ") + KindName(kind) + "-entries");
    std::string f1, f2;
    SplitAtBlank(entry, &f1);
    Trim(f1);
    if (kind == Kind::kIn || kind == Kind::kKill) {
      f2 = entry;
      if (!FieldValid(f1) || !FieldValid(f2)) Invalid(kind);
      RuleField a = TakeField(f1, source_), b = TakeField(f2, source_);
      if (kind == Kind::kIn) {
        if (!IsTargetAddress(b.address)) Invalid(kind);
        InRule r{};
        r.toName.assign(a.name);
        r.destAddr = a.address;
        r.newToName.assign(b.name);
        r.newDestAddr = b.address;
        setup_.tables.inRules.push_back(r);
      } else {
        KillRule r{};
        r.match = Match(a, b);
        setup_.tables.killRules.push_back(r);
      }
      Counted();
      return;
    }

    // OUT, FLAGS, CC and CC2: two fields and the rest of the line.
    SplitAtBlank(entry, &f2);
    Trim(f2);
    std::string& rest = entry;
    if (!FieldValid(f1) || !FieldValid(f2)) Invalid(kind);
    RuleField a = TakeField(f1, source_), b = TakeField(f2, source_);
    switch (kind) {
      case Kind::kOut: {
        if (rest.empty()) Invalid(kind);
        std::string name = RuleName(rest, source_);
        OutRule r{};
        r.match = Match(a, b);
        r.newFromName.assign(name);
        setup_.tables.outRules.push_back(r);
        break;
      }
      case Kind::kFlags: {
        for (char c : UpperCase(rest)) {
          if (c == ' ' || c == '+' || c == '-') continue;
          if (!IsFlagLetter(c)) Invalid(kind);
        }
        std::string changes = Cut(UpperCase(rest), kNameMax);
        std::erase(changes, ' ');
        FlagsRule r{};
        r.match = Match(a, b);
        r.flagChanges.assign(changes);
        setup_.tables.flagsRules.push_back(r);
        break;
      }
      default: {  // CC, CC2
        if (!FieldValid(rest)) Invalid(kind);
        RuleField c = TakeField(rest, source_);
        if (!IsTargetAddress(c.address)) Invalid(kind);
        CcRule r{};
        r.match = Match(a, b);
        r.copyToName.assign(c.name);
        r.copyDestAddr = c.address;
        r.addNote = kind == Kind::kCc ? 1 : 0;
        setup_.tables.ccRules.push_back(r);
        break;
      }
    }
    Counted();
  }

  const RouteSetup& setup_;
  const Charset* source_ = nullptr;  // charset of the names, null for UTF-8
  uint16_t line_ = 0;  // physical line number, comments and empty lines counted
};

}  // namespace

bool CheckAddressField(std::string_view field) {
  std::string s(field);
  Trim(s);
  size_t at = s.find('@');
  if (at != std::string::npos) s.erase(0, at + 1);
  if (s.find('@') != std::string::npos) return false;
  if (s == "*") return true;
  if (s.find(':') == std::string::npos || s.find('/') == std::string::npos) return false;
  std::string_view t(s);

  // zone ":"
  size_t n = PartRun(t);
  if (n >= t.size() || t[n] != ':' || !ValidPart(t.substr(0, n))) return false;
  t.remove_prefix(n + 1);
  // net "/"
  n = PartRun(t);
  if (n >= t.size() || t[n] != '/' || !ValidPart(t.substr(0, n))) return false;
  t.remove_prefix(n + 1);
  // node
  n = PartRun(t);
  if (!ValidPart(t.substr(0, n))) return false;
  t.remove_prefix(n);
  if (t.empty()) return true;
  // "." and an optional point
  if (t[0] != '.') return false;
  t.remove_prefix(1);
  return t.empty() || ValidPart(t);
}

FidoAddress ParseAddressPattern(std::string_view address) {
  std::string s(address);
  ReplaceAll(s, "*", "65535");
  if (s == "65535") return kAnyAddress;
  CompletePoint(s);
  FidoAddress a{};
  size_t colon = s.find(':');
  size_t slash = s.find('/', colon == std::string::npos ? 0 : colon);
  size_t dot = s.find('.', slash == std::string::npos ? 0 : slash);
  if (colon == std::string::npos || slash == std::string::npos || dot == std::string::npos)
    return a;
  std::string_view v(s);
  a.zone = NumberAt(v.substr(0, colon));
  a.net = NumberAt(v.substr(colon + 1));
  a.node = NumberAt(v.substr(slash + 1));
  a.point = NumberAt(v.substr(dot + 1));
  return a;
}

RouteError CompileRouteFile(const RouteSetup& setup) {
  std::string path = ResolveFileName(setup.env, setup.configDir + kRouteFileName);
  std::string contents;
  if (setup.env.ReadWholeFile(path, &contents) != 0) return RouteError{RouteError::kMissing, 0, {}};
  // The records are made afresh.
  FreeRouteTables(setup.tables);
  setup.tables.longLogPath.clear();
  RouteCompiler compiler(setup);
  try {
    compiler.Counted();
    compiler.Compile(contents);
  } catch (const InvalidEntry& e) {
    return RouteError{RouteError::kInvalid, e.line, e.kindText};
  }
  setup.tables.unicodeNames = AnyUnicodeName(setup.tables);
  WriteRouteBin(setup);
  return {};
}

}  // namespace halvek
