// ROUTE.BIN: the rule tables as compiled, in the wide layout of names
// beyond ASCII or the plain one, with the optional blocks behind the
// records (TODO, a long log path, the mark of the wide layout).
#include "route/route_bin.h"
#include "platform/file_helpers.h"

#include <array>
#include <climits>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace halvek {
namespace {

template <size_t I>
using RecordOf = typename std::tuple_element_t<I, RuleTableList>::value_type;

constexpr size_t kRouteBinHeaderSize = sizeof(RouteBinHeader);

template <size_t I>
using RecordOf = typename std::tuple_element_t<I, RuleTableList>::value_type;

// The size of a record of each kind, in RuleKind order: wide (as in memory)
// and plain.
template <size_t... I>
constexpr std::array<size_t, kRuleKindCount> WideSizes(std::index_sequence<I...>) {
  return {sizeof(RecordOf<I>)...};
}
template <size_t... I>
constexpr std::array<size_t, kRuleKindCount> PlainSizes(std::index_sequence<I...>) {
  return {sizeof(PlainRecord<RecordOf<I>>)...};
}
constexpr std::array<size_t, kRuleKindCount> kWideSizes =
    WideSizes(std::make_index_sequence<kRuleKindCount>());
constexpr std::array<size_t, kRuleKindCount> kPlainSizes =
    PlainSizes(std::make_index_sequence<kRuleKindCount>());

constexpr size_t kLargestBin = kRouteBinHeaderSize +
                               kTableSlots * std::accumulate(kWideSizes.begin(),
                                                             kWideSizes.end(), size_t{0}) +
                               sizeof(RouteBinTodo) + sizeof(RouteBinLogPath) + PATH_MAX +
                               sizeof(RouteBinUtf8);

// The bytes of the records the header counts, wide or plain.
size_t RecordsSize(const RouteBinHeader& h, bool wide) {
  const std::array<size_t, kRuleKindCount>& sizes = wide ? kWideSizes : kPlainSizes;
  size_t size = 0;
  for (size_t i = 0; i < kRuleKindCount; ++i) size += size_t{h.counts[i]} * sizes[i];
  return size;
}

// No length byte of a record's texts exceeds its field.
template <typename Rule>
bool TextsFit(const Rule& r) {
  bool fit = true;
  r.ForEachText([&fit](const auto& t, bool) {
    if (t.length > sizeof t.chars) fit = false;
  });
  return fit;
}

template <typename... From, typename... To>
void CopyFields(const std::tuple<From...>& from, std::tuple<To...> to);

// A field copied into the field of the same place in a record of the other
// name width: a text by its characters (cut to the field, which an ASCII
// name of at most 40 characters never is), the shared test field by field,
// anything else as it stands.
template <typename From, typename To>
void CopyField(const From& from, To& to) {
  if constexpr (requires { from.view(); }) {
    to.assign(from.view());
  } else if constexpr (requires { from.Fields(); }) {
    CopyFields(from.Fields(), to.Fields());
  } else {
    to = from;
  }
}

template <typename... From, typename... To>
void CopyFields(const std::tuple<From...>& from, std::tuple<To...> to) {
  static_assert(sizeof...(From) == sizeof...(To), "both records have the same fields");
  [&]<size_t... I>(std::index_sequence<I...>) {
    (CopyField(std::get<I>(from), std::get<I>(to)), ...);
  }(std::index_sequence_for<From...>());
}

// The record `r` with name fields of the width of `To`.
template <typename To, typename From>
To Resized(const From& r) {
  To out{};
  CopyFields(r.Fields(), out.Fields());
  return out;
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

// Reads a table of `count` records, wide or plain, from data at *pos into
// `out`. False when a record's length bytes exceed their fields.
template <typename Rule>
bool ReadTable(const std::string& data, size_t* pos, uint16_t count, bool wide,
               std::vector<Rule>* out) {
  if (wide) return ReadRecords(data, pos, count, out);
  std::vector<PlainRecord<Rule>> plain;
  if (!ReadRecords(data, pos, count, &plain)) return false;
  out->clear();
  out->reserve(plain.size());
  for (const PlainRecord<Rule>& r : plain) out->push_back(Resized<Rule>(r));
  return true;
}

// Appends a table's records, wide as they are or plain.
template <typename Rule>
void AppendTable(std::string& data, const std::vector<Rule>& records, bool wide) {
  if (records.empty()) return;
  if (wide) {
    data.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(Rule));
    return;
  }
  for (const Rule& r : records) {
    const PlainRecord<Rule> plain = Resized<PlainRecord<Rule>>(r);
    data.append(reinterpret_cast<const char*>(&plain), sizeof plain);
  }
}

// ReadRouteBin for the bytes `data` of ROUTE.BIN with its `header`, read in
// the wide layout (`wide`, the mark at its end) or in the plain one.
// The blocks of ROUTE.BIN behind its records, each optional, in this
// order: TODO, LOGP, the mark.
struct TrailingBlocks {
  std::string todo;         // empty without a TODO block
  std::string longLogPath;  // a log path longer than the header's field, which holds its start
  std::string namesSource;  // the mark's charset of the names, in the wide layout only
};

// Reads the blocks that follow the records, from `end` to the end of
// `data`; false when one is malformed or bytes are left over.
bool ReadTrailingBlocks(const std::string& data, const RouteBinHeader& header, bool wide,
                        const Charset& nodeCharset, size_t end, TrailingBlocks* blocks) {
  if (data.size() - end >= sizeof(RouteBinTodo) &&
      std::memcmp(data.data() + end, kRouteBinTodoTag, sizeof kRouteBinTodoTag) == 0) {
    RouteBinTodo block;
    std::memcpy(&block, data.data() + end, sizeof block);
    blocks->todo = block.todo.view();
    if (blocks->todo.empty() || !IsTodoLetters(blocks->todo)) return false;
    end += sizeof block;
  }
  if (data.size() - end >= sizeof(RouteBinLogPath) &&
      std::memcmp(data.data() + end, kRouteBinLogPathTag, sizeof kRouteBinLogPathTag) == 0) {
    RouteBinLogPath block;
    std::memcpy(&block, data.data() + end, sizeof block);
    end += sizeof block;
    if (block.length > data.size() - end || block.length <= sizeof header.logPath.chars)
      return false;
    blocks->longLogPath.assign(data, end, block.length);
    end += block.length;
    if (!blocks->longLogPath.starts_with(header.logPath.view())) return false;
  }
  if (wide) {
    if (data.size() - end != sizeof(RouteBinUtf8)) return false;
    RouteBinUtf8 block;
    std::memcpy(&block, data.data() + end, sizeof block);
    blocks->namesSource = block.source.view();
    // Names read from a file in a charset the node no longer uses are read
    // again in the one it uses now.
    if (blocks->namesSource != "UTF-8" && blocks->namesSource != nodeCharset.name())
      return false;
    end += sizeof block;
  }
  return data.size() == end;
}

// Names above 127 are UTF-8 only under the mark (`wide`); without it they
// are the code page bytes of an earlier version, and the route file is
// compiled again. The mark comes with such names only, each UTF-8 of at
// most 40 characters.
bool NamesFitLayout(const RouteTables& loaded, bool wide) {
  if (AnyUnicodeName(loaded) != wide) return false;
  if (!wide) return true;
  bool wellFormed = true;
  ForAllNames(loaded, [&](std::string_view name) {
    if (wellFormed && (!IsValidUtf8(name) || CharacterCount(name) > kRuleNameChars))
      wellFormed = false;
  });
  return wellFormed;
}

// ReadRouteBin for the bytes `data` of ROUTE.BIN with its `header`, read in
// the wide layout (`wide`, the mark at its end) or in the plain one.
bool ReadRouteBinAs(const std::string& data, const RouteBinHeader& header, bool wide,
                    const Charset& nodeCharset, RouteTables& tables, std::string& todo) {
  const size_t end = kRouteBinHeaderSize + RecordsSize(header, wide);
  if (data.size() < end) return false;
  TrailingBlocks blocks;
  if (!ReadTrailingBlocks(data, header, wide, nodeCharset, end, &blocks)) return false;

  RouteTables loaded;
  size_t pos = kRouteBinHeaderSize;
  bool whole = true;
  loaded.ForEachTable([&]<typename Rule>(std::vector<Rule>& table) {
    if (whole) whole = ReadTable(data, &pos, header.count(Rule::kKind), wide, &table);
  });
  if (!whole || !NamesFitLayout(loaded, wide)) return false;

  RouteTables& t = tables;
  t.header = header;
  t.records = std::move(loaded.records);
  t.longLogPath = std::move(blocks.longLogPath);
  if (!blocks.todo.empty()) todo = blocks.todo;
  t.unicodeNames = wide;
  t.namesSource = blocks.namesSource;
  return true;
}

}  // namespace

Status ReadRouteBin(Env& env, const std::string& path, uint64_t size, const Charset& nodeCharset,
                    RouteTables& tables, std::string& todo, bool* loaded) {
  *loaded = false;
  if (size < kRouteBinHeaderSize || size > kLargestBin) return {};
  std::string data;
  if (IoError err = ReadWholeFile(env, path, &data))
    return CannotOpen(err) ? Status() : Status::IoFailure(err, "reading", path);
  if (data.size() < kRouteBinHeaderSize) return {};

  RouteBinHeader header;
  std::memcpy(&header, data.data(), kRouteBinHeaderSize);
  for (uint16_t count : header.counts)
    if (count > kTableSlots) return {};
  // The mark of names beyond ASCII ends the file; its records are wide. The
  // last bytes of a file of the plain layout may spell the mark's tag too
  // (a rule name ending in it): a file that is no whole wide one is read
  // in the plain layout.
  const bool tagged =
      data.size() >= kRouteBinHeaderSize + sizeof(RouteBinUtf8) &&
      std::memcmp(data.data() + data.size() - sizeof(RouteBinUtf8), kRouteBinUtf8Tag,
                  sizeof kRouteBinUtf8Tag) == 0;
  *loaded = (tagged && ReadRouteBinAs(data, header, true, nodeCharset, tables, todo)) ||
            ReadRouteBinAs(data, header, false, nodeCharset, tables, todo);
  return {};
}

IoError WriteRouteBin(Env& env, const std::string& path, const RouteTables& t,
                      std::string_view todo) {
  // The counts written are those of the records written.
  RouteBinHeader header = t.header;
  CountRules(header, t);
  std::string data;
  // Names beyond ASCII need the wide records and the mark; ASCII names
  // keep the plain layout.
  const bool wide = AnyUnicodeName(t);
  data.reserve(kRouteBinHeaderSize + RecordsSize(header, wide) + sizeof(RouteBinTodo));
  data.append(reinterpret_cast<const char*>(&header), kRouteBinHeaderSize);
  t.ForEachTable([&data, wide](const auto& table) { AppendTable(data, table, wide); });
  if (todo != kDefaultTodo) {
    RouteBinTodo block{};
    std::memcpy(block.tag, kRouteBinTodoTag, sizeof block.tag);
    block.todo.assign(todo);
    data.append(reinterpret_cast<const char*>(&block), sizeof block);
  }
  if (!t.longLogPath.empty()) {
    RouteBinLogPath block{};
    std::memcpy(block.tag, kRouteBinLogPathTag, sizeof block.tag);
    block.length = static_cast<uint32_t>(t.longLogPath.size());
    data.append(reinterpret_cast<const char*>(&block), sizeof block);
    data.append(t.longLogPath);
  }
  if (wide) {
    RouteBinUtf8 block{};
    std::memcpy(block.tag, kRouteBinUtf8Tag, sizeof block.tag);
    block.source.assign(t.namesSource);
    data.append(reinterpret_cast<const char*>(&block), sizeof block);
  }

  // Written complete under a temporary name and then put in place, so a
  // later run never loads half a file.
  return ReplaceFile(env, path, data, nullptr, nullptr);
}

}  // namespace halvek
