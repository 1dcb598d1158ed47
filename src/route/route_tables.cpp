// ROUTE.BIN: the compiled rule tables, and the choice between loading them
// and compiling the route file again.
#include <climits>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/names.h"
#include "route/route_file.h"
#include "text/charset.h"
#include "text/text.h"

namespace halvek {
namespace {

constexpr size_t kHeaderSize = sizeof(RouteBinHeader);
constexpr size_t kLargestBin = kHeaderSize +
                               kTableSlots * (sizeof(InRule) + sizeof(OutRule) +
                                              sizeof(FlagsRule) + sizeof(CcRule) +
                                              sizeof(KillRule)) +
                               sizeof(RouteBinTodo) + sizeof(RouteBinLogPath) + PATH_MAX +
                               sizeof(RouteBinUtf8);

size_t RecordsSize(const RouteBinHeader& h) {
  return size_t{h.inCount} * sizeof(InRule) + size_t{h.outCount} * sizeof(OutRule) +
         size_t{h.flagsCount} * sizeof(FlagsRule) + size_t{h.ccCount} * sizeof(CcRule) +
         size_t{h.killCount} * sizeof(KillRule);
}

template <size_t N>
bool FitsField(const PackedText<N>& t) {
  return t.length <= N;
}

bool NamesFit(const RuleMatch& m) { return FitsField(m.fromName) && FitsField(m.toName); }
bool NamesFit(const InRule& r) { return FitsField(r.toName) && FitsField(r.newToName); }
bool NamesFit(const OutRule& r) { return NamesFit(r.match) && FitsField(r.newFromName); }
bool NamesFit(const FlagsRule& r) { return NamesFit(r.match) && FitsField(r.flagChanges); }
bool NamesFit(const CcRule& r) { return NamesFit(r.match) && FitsField(r.copyToName); }
bool NamesFit(const KillRule& r) { return NamesFit(r.match); }

// Calls `f` with every name field of a record (not FLAGS changes).
template <typename F>
void ForNames(const RuleMatch& m, F f) { f(m.fromName), f(m.toName); }
template <typename F>
void ForNames(const InRule& r, F f) { f(r.toName), f(r.newToName); }
template <typename F>
void ForNames(const OutRule& r, F f) { ForNames(r.match, f), f(r.newFromName); }
template <typename F>
void ForNames(const FlagsRule& r, F f) { ForNames(r.match, f); }
template <typename F>
void ForNames(const CcRule& r, F f) { ForNames(r.match, f), f(r.copyToName); }
template <typename F>
void ForNames(const KillRule& r, F f) { ForNames(r.match, f); }

template <typename T, typename F>
void ForAllNames(const std::vector<T>& records, F f) {
  for (const T& r : records) ForNames(r, f);
}

template <typename F>
void ForAllNames(const RouteTables& t, F f) {
  ForAllNames(t.inRules, f);
  ForAllNames(t.outRules, f);
  ForAllNames(t.flagsRules, f);
  ForAllNames(t.ccRules, f);
  ForAllNames(t.killRules, f);
}

// Reads `count` records of type T from data at *pos into `out`. False when a
// record's length bytes exceed their fields.
template <typename T>
bool ReadRecords(const std::string& data, size_t* pos, uint16_t count, std::vector<T>* out) {
  out->resize(count);
  if (count > 0) std::memcpy(out->data(), data.data() + *pos, size_t{count} * sizeof(T));
  *pos += size_t{count} * sizeof(T);
  for (const T& r : *out)
    if (!NamesFit(r)) return false;
  return true;
}

template <typename T>
void AppendRecords(std::string& data, const std::vector<T>& records) {
  if (records.empty()) return;
  data.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(T));
}

bool IsTodoString(std::string_view todo) {
  if (todo.empty()) return false;
  for (char c : todo)
    if (RuleKindOfLetter(c) == nullptr) return false;
  return true;
}

// Loads ROUTE.BIN into the tables. False, with the tables untouched, when the
// file cannot be read completely or is not a whole compiled table (its size
// does not match its counts, a count exceeds the table, a length byte
// exceeds its field).
bool LoadRouteBin(const RouteSetup& setup, const std::string& path, uint64_t size) {
  if (size < kHeaderSize || size > kLargestBin) return false;
  std::string data;
  if (setup.env.ReadWholeFile(path, &data) != 0 || data.size() < kHeaderSize) return false;

  RouteBinHeader header;
  std::memcpy(&header, data.data(), kHeaderSize);
  if (header.inCount > kTableSlots || header.outCount > kTableSlots ||
      header.flagsCount > kTableSlots || header.ccCount > kTableSlots ||
      header.killCount > kTableSlots)
    return false;
  size_t end = kHeaderSize + RecordsSize(header);
  if (data.size() < end) return false;
  // The blocks behind the records, each optional, in this order: TODO,
  // LOGP, UTF8.
  std::string todo;
  if (data.size() - end >= sizeof(RouteBinTodo) &&
      std::memcmp(data.data() + end, kRouteBinTodoTag, sizeof kRouteBinTodoTag) == 0) {
    RouteBinTodo block;
    std::memcpy(&block, data.data() + end, sizeof block);
    todo = block.todo.view();
    if (!IsTodoString(todo)) return false;
    end += sizeof block;
  }
  // A long log path: longer than the header's field, which holds its start.
  std::string longLogPath;
  if (data.size() - end >= sizeof(RouteBinLogPath) &&
      std::memcmp(data.data() + end, kRouteBinLogPathTag, sizeof kRouteBinLogPathTag) == 0) {
    RouteBinLogPath block;
    std::memcpy(&block, data.data() + end, sizeof block);
    end += sizeof block;
    if (block.length > data.size() - end || block.length <= sizeof header.logPath.chars)
      return false;
    longLogPath.assign(data, end, block.length);
    end += block.length;
    if (!longLogPath.starts_with(header.logPath.view())) return false;
  }
  std::string namesSource;
  if (data.size() - end == sizeof(RouteBinUtf8)) {
    RouteBinUtf8 block;
    std::memcpy(&block, data.data() + end, sizeof block);
    if (std::memcmp(block.tag, kRouteBinUtf8Tag, sizeof block.tag) != 0) return false;
    namesSource = block.source.view();
    // Names read from a file in a charset the node no longer uses are read
    // again in the one it uses now.
    if (namesSource != "UTF-8" && namesSource != setup.nodeCharset.name()) return false;
    end += sizeof block;
  }
  if (data.size() != end) return false;

  RouteTables loaded;
  size_t pos = kHeaderSize;
  if (!ReadRecords(data, &pos, header.inCount, &loaded.inRules) ||
      !ReadRecords(data, &pos, header.outCount, &loaded.outRules) ||
      !ReadRecords(data, &pos, header.flagsCount, &loaded.flagsRules) ||
      !ReadRecords(data, &pos, header.ccCount, &loaded.ccRules) ||
      !ReadRecords(data, &pos, header.killCount, &loaded.killRules))
    return false;
  // Names above 127 are UTF-8 only under the mark; without it they are the
  // code page bytes of an earlier version, and the route file is compiled
  // again.
  bool unicode = AnyUnicodeName(loaded);
  if (unicode && namesSource.empty()) return false;
  if (unicode) {
    bool wellFormed = true;
    ForAllNames(loaded, [&](const PackedText<40>& name) {
      if (wellFormed && !IsValidUtf8(name.view())) wellFormed = false;
    });
    if (!wellFormed) return false;
  }

  RouteTables& t = setup.tables;
  t.header = header;
  t.inRules = std::move(loaded.inRules);
  t.outRules = std::move(loaded.outRules);
  t.flagsRules = std::move(loaded.flagsRules);
  t.ccRules = std::move(loaded.ccRules);
  t.killRules = std::move(loaded.killRules);
  t.longLogPath = std::move(longLogPath);
  if (!todo.empty()) setup.todo = todo;
  t.unicodeNames = unicode;
  t.namesSource = namesSource;
  return true;
}

template <typename T>
void Release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace

RouteError LoadRouteTables(const RouteSetup& setup) {
  std::string binPath = ResolveFileName(setup.env, setup.stateDir + kRouteBinName);
  FileInfo bin;
  if (setup.env.Stat(binPath, &bin) != 0 || !bin.regular) return CompileRouteFile(setup);
  // ROUTE.BIN is never used without its route file.
  std::string hvPath = ResolveFileName(setup.env, setup.configDir + kRouteFileName);
  FileInfo hv;
  if (setup.env.Stat(hvPath, &hv) != 0 || hv.isDir) return RouteError{RouteError::kMissing, 0, {}};
  // Equal times count as up to date.
  if (hv.mtime > bin.mtime || !LoadRouteBin(setup, binPath, bin.size))
    return CompileRouteFile(setup);
  return {};
}

void WriteRouteBin(const RouteSetup& setup) {
  const RouteTables& t = setup.tables;
  // The counts written are those of the records written.
  RouteBinHeader header = t.header;
  CountRules(header, t);
  std::string data;
  data.reserve(kHeaderSize + RecordsSize(header) + sizeof(RouteBinTodo));
  data.append(reinterpret_cast<const char*>(&header), kHeaderSize);
  AppendRecords(data, t.inRules);
  AppendRecords(data, t.outRules);
  AppendRecords(data, t.flagsRules);
  AppendRecords(data, t.ccRules);
  AppendRecords(data, t.killRules);
  if (setup.todo != kDefaultTodo) {
    RouteBinTodo block{};
    std::memcpy(block.tag, kRouteBinTodoTag, sizeof block.tag);
    block.todo.assign(setup.todo);
    data.append(reinterpret_cast<const char*>(&block), sizeof block);
  }
  if (!t.longLogPath.empty()) {
    RouteBinLogPath block{};
    std::memcpy(block.tag, kRouteBinLogPathTag, sizeof block.tag);
    block.length = static_cast<uint32_t>(t.longLogPath.size());
    data.append(reinterpret_cast<const char*>(&block), sizeof block);
    data.append(t.longLogPath);
  }
  if (AnyUnicodeName(t)) {
    RouteBinUtf8 block{};
    std::memcpy(block.tag, kRouteBinUtf8Tag, sizeof block.tag);
    block.source.assign(t.namesSource);
    data.append(reinterpret_cast<const char*>(&block), sizeof block);
  }

  // Written complete under a temporary name and then put in place, so a
  // later run never loads half a file.
  std::string path = ResolveFileName(setup.env, setup.stateDir + kRouteBinName);
  if (setup.env.ReplaceFile(path, data, nullptr) != 0) {
    // The run goes on with the rules it compiled; the next one compiles again.
    setup.console.SetColor(kLightRed);
    setup.console.WriteLine("   Warning: Could not write ROUTE.BIN");
    setup.console.SetColor(kLightGreen);
  }
}

void CountRules(RouteBinHeader& header, const RouteTables& t) {
  header.inCount = static_cast<uint16_t>(t.inRules.size());
  header.outCount = static_cast<uint16_t>(t.outRules.size());
  header.flagsCount = static_cast<uint16_t>(t.flagsRules.size());
  header.ccCount = static_cast<uint16_t>(t.ccRules.size());
  header.killCount = static_cast<uint16_t>(t.killRules.size());
}

bool AnyUnicodeName(const RouteTables& tables) {
  bool any = false;
  ForAllNames(tables, [&](const PackedText<40>& name) {
    if (!any && !IsAscii(name.view())) any = true;
  });
  return any;
}

void FreeRouteTables(RouteTables& t) {
  Release(t.inRules);
  Release(t.outRules);
  Release(t.flagsRules);
  Release(t.ccRules);
  Release(t.killRules);
}

}  // namespace halvek
