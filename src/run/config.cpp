#include "run/config.h"

#include <cerrno>
#include <string>

#include "platform/file_helpers.h"
#include "platform/names.h"
#include "run/exit.h"
#include "run/home.h"
#include "run/reports.h"
#include "run/run.h"
#include "text/address_text.h"
#include "text/charset.h"
#include "text/text.h"

namespace halvek {
namespace {

struct Entry {
  const char* keyword;  // with its blank
  size_t cut;           // the line is cut to this length before the keyword goes
};
// The netmail path is taken whole: a cut path would name another directory.
constexpr Entry kNetDir{"NETDIR ", std::string::npos};
constexpr Entry kMainAka{"MAINAKA ", 30};
// An AKA holds as many characters as MAINAKA.
constexpr Entry kAka{"AKA ", 26};
constexpr Entry kMsgRenum{"MSGRENUM ", 15};
constexpr Entry kCharset{"CHARSET ", 60};
// The lock's path is taken whole, as NETDIR.
constexpr Entry kTosserLock{"TOSSERLOCK ", std::string::npos};
constexpr Entry kTosserWait{"TOSSERWAIT ", 60};

bool Begins(std::string_view upper, const Entry& e) { return upper.starts_with(e.keyword); }

// The system an address names, its domain left out: two entries naming one
// system are the same address, whatever their domains.
FidoAddress SystemOf(std::string_view address) {
  return ReadAddress(address, AddressForm::kSystem).value_or(FidoAddress{});
}

bool SameSystem(const FidoAddress& a, const FidoAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

std::string ValueOf(const std::string& line, const Entry& e) {
  std::string cut = Cut(line, e.cut);
  return cut.substr(std::string_view(e.keyword).size());
}

// The text of the error of the entry `line`.
std::string EntryError(const char* what, const std::string& line) {
  return std::string(what) + " in " + kConfigFileName + ": " + line;
}

// TOSSERLOCK <form> <path>: the form word (BUSY or FCNTL, in any case), one
// blank, the path. Returns the error's text, empty for none.
std::string ParseTosserLock(NodeConfig& config, const std::string& line) {
  std::string value = ValueOf(line, kTosserLock);
  size_t blank = value.find(' ');
  std::string form = UpperCase(value.substr(0, blank));
  std::string path = blank == std::string::npos ? std::string() : value.substr(blank + 1);
  if (form == "BUSY") config.tosserLockForm = TosserLockForm::kBusyFile;
  else if (form == "FCNTL") config.tosserLockForm = TosserLockForm::kFcntl;
  else return EntryError("Unknown lock form (BUSY or FCNTL)", line);
  if (path.empty()) return EntryError("No lock path", line);
  SeparatorsFromDos(path);
  config.tosserLockPath = path;
  return {};
}

// TOSSERWAIT <seconds>: a whole number, 0 to one day. Returns the error's
// text, empty for none.
std::string ParseTosserWait(NodeConfig& config, const std::string& line) {
  std::string value = ValueOf(line, kTosserWait);
  Trim(value);
  // At most five digits: a longer value is refused before it is added up.
  uint32_t seconds = 0;
  if (value.size() > 5 || !DigitsValue(value, 86400, &seconds))
    return EntryError("Not a whole number of seconds (0 to 86400)", line);
  config.tosserWait = static_cast<int>(seconds);
  return {};
}

}  // namespace

ParsedConfiguration ParseConfiguration(std::string_view contents, const PassedOverFn* passedOver) {
  size_t eof = contents.find('\x1A');
  if (eof != std::string_view::npos) contents = contents.substr(0, eof);
  ParsedConfiguration parsed;
  NodeConfig& config = parsed.config;
  std::string_view raw;
  size_t number = 0;
  while (NextLine(contents, &raw)) {
    ++number;
    std::string line = Cut(raw, kTextMax);
    Trim(line);
    if (line.empty() || line[0] == ';') continue;
    std::string upper = UpperCase(line);
    if (Begins(upper, kNetDir)) {
      line = std::string(raw);
      Trim(line);
      // A configuration carried over from DOS writes '\' for the separator.
      config.netDir = ValueOf(line, kNetDir);
      SeparatorsFromDos(config.netDir);
    } else if (Begins(upper, kMainAka)) {
      // An address has no blanks around it: they would go into the Via line.
      config.own.mainAka = ValueOf(line, kMainAka);
      Trim(config.own.mainAka);
      config.own.akasBeforeMain = config.own.akas.size();
    } else if (Begins(upper, kAka)) {
      // As MAINAKA: checked when the run is to write addresses.
      std::string aka = ValueOf(line, kAka);
      Trim(aka);
      config.own.akas.push_back(std::move(aka));
    } else if (Begins(upper, kMsgRenum)) {
      // Only exactly "YES" switches renumbering on; nothing switches it off.
      if (ValueOf(line, kMsgRenum) == "YES") config.renumberOnExit = true;
    } else if (Begins(upper, kCharset)) {
      // The charset of messages without a CHRS line and of a route file
      // that is not UTF-8.
      std::string name = ValueOf(line, kCharset);
      Trim(name);
      const Charset* cs = Charset::Find(name);
      if (cs == nullptr) {
        parsed.error = EntryError("Unknown charset", line);
        return parsed;
      }
      config.charset = cs;
      config.charsetNamed = true;
    } else if (Begins(upper, kTosserLock)) {
      line = std::string(raw);
      Trim(line);
      parsed.error = ParseTosserLock(config, line);
    } else if (Begins(upper, kTosserWait)) {
      parsed.error = ParseTosserWait(config, line);
    } else if (passedOver != nullptr) {
      (*passedOver)(number, line);
    }
    if (!parsed.error.empty()) return parsed;
  }
  if (!config.charsetNamed) config.charset = Charset::Find("CP437");
  return parsed;
}

std::string NetDirProblem(const NodeConfig& config) {
  if (config.netDir.empty())
    return std::string("No NETDIR in ") + kConfigFileName +
           ": the netmail directory must be named.";
  return {};
}

std::string MainAkaProblem(const NodeConfig& config) {
  const std::string& mainAka = config.own.mainAka;
  if (mainAka.empty())
    return std::string("No MAINAKA in ") + kConfigFileName +
           ": this system's address must be named (zone:net/node[.point][@domain]).";
  if (!IsSystemAddress(mainAka))
    return "MAINAKA " + mainAka + " in " + kConfigFileName +
           " is no FidoNet address (zone:net/node[.point][@domain]).";
  return {};
}

std::string AkaProblem(const NodeConfig& config) {
  const OwnAddresses& own = config.own;
  const std::string where = std::string(" in ") + kConfigFileName;
  const bool main = IsSystemAddress(own.mainAka);
  for (size_t i = 0; i < own.akas.size(); ++i) {
    const std::string& aka = own.akas[i];
    const std::string entry = "AKA " + aka + where;
    if (!IsSystemAddress(aka))
      return entry + " is no FidoNet address (zone:net/node[.point][@domain]).";
    // The address of a message would depend on which of the two is meant.
    const FidoAddress system = SystemOf(aka);
    if (main && SameSystem(system, SystemOf(own.mainAka)))
      return entry + " names the address of MAINAKA " + own.mainAka + " again.";
    for (size_t j = 0; j < i; ++j)
      if (SameSystem(system, SystemOf(own.akas[j])))
        return entry + " names the address of AKA " + own.akas[j] + " again.";
  }
  return {};
}

Exit CheckConfiguration(Run& run, bool ownAddress) {
  std::string problem = NetDirProblem(run.config);
  if (problem.empty() && ownAddress) problem = MainAkaProblem(run.config);
  if (problem.empty() && ownAddress) problem = AkaProblem(run.config);
  if (!problem.empty()) return ConfigError(run, problem);
  return {};
}

Exit ReadConfiguration(Run& run, const PassedOverFn* passedOver) {
  std::string path = ResolveFileName(run.env, run.home.configDir + kConfigFileName);
  std::string contents;
  IoError err = ReadWholeFile(run.env, path, &contents);
  if (err != 0) {
    // A file that is there and opens but cannot be read is a fatal I/O error;
    // one that cannot be opened at all is a configuration error.
    if (!CannotOpen(err)) return FatalError(run, Status::IoFailure(err, "reading", path));
    return ConfigError(run, "Could not open " + run.home.configDir + kConfigFileName + ".",
                       HomeSearchNote(run.home));
  }
  ParsedConfiguration parsed = ParseConfiguration(contents, passedOver);
  run.config = std::move(parsed.config);
  if (!parsed.error.empty()) return ConfigError(run, parsed.error);
  return {};
}

}  // namespace halvek
