// ROUTE.BIN: the compiled rule tables, and the choice between loading them
// and compiling the route file again.
#include <array>
#include <climits>
#include <cstring>
#include <numeric>
#include <utility>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/names.h"
#include "route/route_file.h"
#include "text/charset.h"
#include "text/text.h"

namespace halvek {
namespace {

constexpr size_t kHeaderSize = sizeof(RouteBinHeader);

// The size of a record of each kind, in RuleKind order.
template <size_t... I>
constexpr std::array<size_t, kRuleKindCount> RecordSizes(std::index_sequence<I...>) {
  return {sizeof(typename std::tuple_element_t<I, RuleTableList>::value_type)...};
}
constexpr std::array<size_t, kRuleKindCount> kRecordSizes =
    RecordSizes(std::make_index_sequence<kRuleKindCount>());

constexpr size_t kLargestBin = kHeaderSize +
                               kTableSlots * std::accumulate(kRecordSizes.begin(),
                                                             kRecordSizes.end(), size_t{0}) +
                               sizeof(RouteBinTodo) + sizeof(RouteBinLogPath) + PATH_MAX +
                               sizeof(RouteBinUtf8);

// The bytes of the records the header counts.
size_t RecordsSize(const RouteBinHeader& h) {
  size_t size = 0;
  for (size_t i = 0; i < kRuleKindCount; ++i) size += size_t{h.counts[i]} * kRecordSizes[i];
  return size;
}

// No length byte of a record's texts exceeds its field.
template <typename Rule>
bool TextsFit(const Rule& r) {
  bool fit = true;
  r.ForEachText([&fit](const PackedText<40>& t, bool) {
    if (t.length > sizeof t.chars) fit = false;
  });
  return fit;
}

// Calls `f` with every name field of every record (not FLAGS changes).
template <typename F>
void ForAllNames(const RouteTables& t, F f) {
  t.ForEachTable([&f]<typename Rule>(const std::vector<Rule>& table) {
    for (const Rule& r : table)
      r.ForEachText([&f](const PackedText<40>& text, bool isName) {
        if (isName) f(text);
      });
  });
}

// Reads `count` records of type T from data at *pos into `out`. False when a
// record's length bytes exceed their fields.
template <typename T>
bool ReadRecords(const std::string& data, size_t* pos, uint16_t count, std::vector<T>* out) {
  out->resize(count);
  if (count > 0) std::memcpy(out->data(), data.data() + *pos, size_t{count} * sizeof(T));
  *pos += size_t{count} * sizeof(T);
  for (const T& r : *out)
    if (!TextsFit(r)) return false;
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
  for (uint16_t count : header.counts)
    if (count > kTableSlots) return false;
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
  bool whole = true;
  loaded.ForEachTable([&]<typename Rule>(std::vector<Rule>& table) {
    if (whole) whole = ReadRecords(data, &pos, header.count(Rule::kKind), &table);
  });
  if (!whole) return false;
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
  t.records = std::move(loaded.records);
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
  t.ForEachTable([&data](const auto& table) { AppendRecords(data, table); });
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
    setup.console.WriteErrorLine("   Warning: Could not write ROUTE.BIN");
    setup.console.SetColor(kLightGreen);
  }
}

void CountRules(RouteBinHeader& header, const RouteTables& t) {
  t.ForEachTable([&header]<typename Rule>(const std::vector<Rule>& table) {
    header.count(Rule::kKind) = static_cast<uint16_t>(table.size());
  });
}

bool AnyUnicodeName(const RouteTables& tables) {
  bool any = false;
  ForAllNames(tables, [&](const PackedText<40>& name) {
    if (!any && !IsAscii(name.view())) any = true;
  });
  return any;
}

void FreeRouteTables(RouteTables& t) {
  t.ForEachTable([](auto& table) { Release(table); });
}

}  // namespace halvek
