// ROUTE.HV: compiling the route file into the rule tables, and the address
// fields of its entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"
#include "route/route_tables.h"
#include "text/address_text.h"
#include "text/charset.h"

namespace halvek {

inline constexpr char kRouteFileName[] = "ROUTE.HV";

// Told of a line of ROUTE.HV that the compiler passes over although it is
// neither empty nor a remark (a misspelt keyword, a keyword followed by a tab
// or by nothing): its number, counted from 1, and its text, trimmed, in
// UTF-8.
using PassedOverFn = std::function<void(size_t line, std::string_view text)>;

// A line of HALVEK.CFG or ROUTE.HV that a run passes over although it is
// neither empty nor a remark: its number, counted from 1, and its text,
// trimmed (ROUTE.HV's in UTF-8).
struct PassedOverLine {
  size_t line;
  std::string text;
};

// What loading and compiling the rules work with: the file system, the
// home's two directories (ending in '/'), the node's charset for a route
// file that is not UTF-8, the tables and TODO string they fill, and whom to
// tell of a line passed over (null: nobody, as in a run).
struct RouteSetup {
  Env& env;
  const std::string& configDir;
  const std::string& stateDir;
  const Charset& nodeCharset;
  RouteTables& tables;
  std::string& todo;
  const PassedOverFn* passedOver;
};

// What made the rules unusable: the route file cannot be opened (kMissing,
// see CannotOpen), the entry on `line` is invalid ("Error reading
// routefile: Line N" + kindText, and in `detail` the field that is wrong
// and what was expected there, in UTF-8: "Field 2 \"Sysop@*:240/5x\": an
// address ... was expected behind the \"@\""), or ROUTE.HV or ROUTE.BIN is
// there but could not be read (kIoError, the failure in `status`: a fatal
// I/O error).
struct [[nodiscard]] RouteError {
  enum Kind { kNone, kMissing, kInvalid, kIoError };
  bool ok() const { return kind == kNone; }
  Kind kind = kNone;
  uint16_t line = 0;
  std::string kindText;
  Status status;
  std::string detail;
};

// Reads ROUTE.HV, checks every entry and fills the tables, TODO and LOGFILE.
// Returns the first invalid entry, with the tables as far as they got, or
// the file that cannot be read. Writes nothing (ROUTE.BIN: route_bin.h).
RouteError CompileRouteFile(const RouteSetup& setup);

// Reads ROUTE.HV and tells setup.passedOver of every line that
// CompileRouteFile passes over, and of nothing else: no entry is checked
// and the tables, TODO and LOGFILE are left as they are. For the rules
// loaded from ROUTE.BIN, which holds no word of the lines passed over.
// Returns kMissing or kIoError as CompileRouteFile does.
RouteError ScanRouteFile(const RouteSetup& setup);

// True when the address part of a rule field (the text after its first "@",
// or the whole field without one), trimmed, is an address of
// AddressForm::kPattern.
bool CheckAddressField(std::string_view field);

// A rule as the rule check lists it: the keyword of its entry and its fields
// as the sysop writes them (name@zone:net/node.point, "*" for any value of a
// part, the point always shown; "*" alone for any name at any address).
struct EntryText {
  std::string_view keyword;
  std::string fields;
};
EntryText RuleEntryText(const InRule& r);
EntryText RuleEntryText(const OutRule& r);
EntryText RuleEntryText(const FlagsRule& r);
EntryText RuleEntryText(const CcRule& r);
EntryText RuleEntryText(const KillRule& r);

}  // namespace halvek
