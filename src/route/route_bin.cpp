// ROUTE.BIN: the rule tables as compiled, in the wide layout of names
// beyond ASCII or the plain one, with the optional blocks behind the
// records (TODO, a long log path, the mark of the wide layout). Its packed
// records, one a kind in each layout, live here alone, with the conversion
// between them and the rules in memory.
#include "route/route_bin.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numeric>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/file_helpers.h"

namespace halvek {
namespace {

static_assert(std::endian::native == std::endian::little,
              "records are written to disk in the machine's byte order");

#pragma pack(push, 1)
// A text field of a record: a length byte and N character bytes. A length
// read from a file may exceed N; view() never reads past the field.
template <size_t N>
struct PackedText {
  uint8_t length;
  char chars[N];

  std::string_view view() const { return std::string_view(chars, std::min<size_t>(length, N)); }
  void assign(std::string_view s) {
    size_t n = std::min(s.size(), N);
    for (size_t i = 0; i < N; ++i) chars[i] = i < n ? s[i] : '\0';
    length = static_cast<uint8_t>(n);
  }
};
static_assert(sizeof(PackedText<40>) == 41);
static_assert(sizeof(PackedText<255>) == 256);

// A name field holds its 40 characters as UTF-8 (up to four bytes each) in a
// ROUTE.BIN whose names go beyond ASCII, a byte a character in the plain
// layout of ASCII names. Every record is a template over those bytes.
constexpr size_t kWideNameBytes = 4 * kRuleNameChars;
constexpr size_t kPlainNameBytes = kRuleNameChars;
static_assert(kWideNameBytes <= 255, "a name's length fits its length byte");

// The record of a kind in ROUTE.BIN: Bin<Rule>::Record<W>, its name fields W
// bytes long, and Pairs(record, rule, f), which calls f(recordField,
// ruleField) for every field in the record's order, to write a record from a
// rule and to read one back.
template <typename Rule>
struct Bin;

// The test OUT, FLAGS, CC and KILL records begin with: sender, origin,
// receiver, destination.
template <size_t W>
struct MatchRecord {
  PackedText<W> fromName;
  FidoAddress origAddr;
  PackedText<W> toName;
  FidoAddress destAddr;
};
template <typename Rec, typename Match, typename F>
void MatchPairs(Rec& rec, Match& m, F& f) {
  f(rec.fromName, m.fromName), f(rec.origAddr, m.origAddr);
  f(rec.toName, m.toName), f(rec.destAddr, m.destAddr);
}
static_assert(sizeof(MatchRecord<kPlainNameBytes>) == 98);
static_assert(offsetof(MatchRecord<kPlainNameBytes>, fromName) == 0);
static_assert(offsetof(MatchRecord<kPlainNameBytes>, origAddr) == 41);
static_assert(offsetof(MatchRecord<kPlainNameBytes>, toName) == 49);
static_assert(offsetof(MatchRecord<kPlainNameBytes>, destAddr) == 90);
static_assert(sizeof(MatchRecord<kWideNameBytes>) == 338);
static_assert(offsetof(MatchRecord<kWideNameBytes>, origAddr) == 161);
static_assert(offsetof(MatchRecord<kWideNameBytes>, toName) == 169);
static_assert(offsetof(MatchRecord<kWideNameBytes>, destAddr) == 330);

template <>
struct Bin<InRule> {
  template <size_t W>
  struct Record {
    PackedText<W> toName;
    FidoAddress destAddr;
    PackedText<W> newToName;
    FidoAddress newDestAddr;
  };
  template <typename Rec, typename Rule, typename F>
  static void Pairs(Rec& rec, Rule& r, F& f) {
    f(rec.toName, r.toName), f(rec.destAddr, r.destAddr);
    f(rec.newToName, r.newToName), f(rec.newDestAddr, r.newDestAddr);
  }
};
static_assert(sizeof(Bin<InRule>::Record<kPlainNameBytes>) == 98);
static_assert(offsetof(Bin<InRule>::Record<kPlainNameBytes>, toName) == 0);
static_assert(offsetof(Bin<InRule>::Record<kPlainNameBytes>, destAddr) == 41);
static_assert(offsetof(Bin<InRule>::Record<kPlainNameBytes>, newToName) == 49);
static_assert(offsetof(Bin<InRule>::Record<kPlainNameBytes>, newDestAddr) == 90);
static_assert(sizeof(Bin<InRule>::Record<kWideNameBytes>) == 338);
static_assert(offsetof(Bin<InRule>::Record<kWideNameBytes>, destAddr) == 161);
static_assert(offsetof(Bin<InRule>::Record<kWideNameBytes>, newToName) == 169);
static_assert(offsetof(Bin<InRule>::Record<kWideNameBytes>, newDestAddr) == 330);

template <>
struct Bin<OutRule> {
  template <size_t W>
  struct Record {
    MatchRecord<W> match;
    PackedText<W> newFromName;
  };
  template <typename Rec, typename Rule, typename F>
  static void Pairs(Rec& rec, Rule& r, F& f) {
    MatchPairs(rec.match, r.match, f), f(rec.newFromName, r.newFromName);
  }
};
static_assert(sizeof(Bin<OutRule>::Record<kPlainNameBytes>) == 139);
static_assert(offsetof(Bin<OutRule>::Record<kPlainNameBytes>, newFromName) == 98);
static_assert(sizeof(Bin<OutRule>::Record<kWideNameBytes>) == 499);
static_assert(offsetof(Bin<OutRule>::Record<kWideNameBytes>, newFromName) == 338);

template <>
struct Bin<FlagsRule> {
  template <size_t W>
  struct Record {
    MatchRecord<W> match;
    PackedText<kFlagChangesMax> flagChanges;  // 40 bytes in both layouts
  };
  template <typename Rec, typename Rule, typename F>
  static void Pairs(Rec& rec, Rule& r, F& f) {
    MatchPairs(rec.match, r.match, f), f(rec.flagChanges, r.flagChanges);
  }
};
static_assert(sizeof(Bin<FlagsRule>::Record<kPlainNameBytes>) == 139);
static_assert(offsetof(Bin<FlagsRule>::Record<kPlainNameBytes>, flagChanges) == 98);
static_assert(sizeof(Bin<FlagsRule>::Record<kWideNameBytes>) == 379);
static_assert(offsetof(Bin<FlagsRule>::Record<kWideNameBytes>, flagChanges) == 338);

template <>
struct Bin<CcRule> {
  template <size_t W>
  struct Record {
    MatchRecord<W> match;
    PackedText<W> copyToName;
    FidoAddress copyDestAddr;
    uint8_t addNote;
  };
  template <typename Rec, typename Rule, typename F>
  static void Pairs(Rec& rec, Rule& r, F& f) {
    MatchPairs(rec.match, r.match, f), f(rec.copyToName, r.copyToName);
    f(rec.copyDestAddr, r.copyDestAddr), f(rec.addNote, r.addNote);
  }
};
static_assert(sizeof(Bin<CcRule>::Record<kPlainNameBytes>) == 148);
static_assert(offsetof(Bin<CcRule>::Record<kPlainNameBytes>, copyToName) == 98);
static_assert(offsetof(Bin<CcRule>::Record<kPlainNameBytes>, copyDestAddr) == 139);
static_assert(offsetof(Bin<CcRule>::Record<kPlainNameBytes>, addNote) == 147);
static_assert(sizeof(Bin<CcRule>::Record<kWideNameBytes>) == 508);
static_assert(offsetof(Bin<CcRule>::Record<kWideNameBytes>, copyToName) == 338);
static_assert(offsetof(Bin<CcRule>::Record<kWideNameBytes>, copyDestAddr) == 499);
static_assert(offsetof(Bin<CcRule>::Record<kWideNameBytes>, addNote) == 507);

template <>
struct Bin<KillRule> {
  template <size_t W>
  struct Record {
    MatchRecord<W> match;
  };
  template <typename Rec, typename Rule, typename F>
  static void Pairs(Rec& rec, Rule& r, F& f) {
    MatchPairs(rec.match, r.match, f);
  }
};
static_assert(sizeof(Bin<KillRule>::Record<kPlainNameBytes>) == 98);
static_assert(sizeof(Bin<KillRule>::Record<kWideNameBytes>) == 338);

// The head of ROUTE.BIN: the count of every table and the log settings.
struct RouteBinHeader {
  uint16_t counts[kRuleKindCount];  // records of each table, in table order
  PackedText<255> logPath;
  uint8_t logEnabled;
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
constexpr char kRouteBinTodoTag[4] = {'T', 'O', 'D', 'O'};

// The LOGP block of ROUTE.BIN: a log path longer than the header's field
// holds, whole. `length` bytes of the path follow the block's head. It comes
// behind the records and the TODO block, and only for such a path; the
// header's field then holds the path's first 255 bytes.
struct RouteBinLogPath {
  char tag[4];  // "LOGP"
  uint32_t length;
};
static_assert(sizeof(RouteBinLogPath) == 8);
constexpr char kRouteBinLogPathTag[4] = {'L', 'O', 'G', 'P'};

// The mark of rule names beyond ASCII. It comes last, behind the records
// (and the TODO and LOGP blocks, when there are), and only when a rule name
// holds a byte above 127; the name fields of such a file's records are
// kWideNameBytes long, every name UTF-8 of at most 40 characters. A
// ROUTE.BIN of ASCII names keeps the plain layout. Neither an earlier
// version's file (code page bytes without a mark, or names cut to 40 bytes
// of UTF-8 under the mark "UTF8") nor this one is taken for the other: a
// loader refuses a file whose size does not add up in its own layout, and
// this one refuses names above 127 without its mark. `source` is the charset
// the route file was read in: "UTF-8", or the node's charset for a file that
// is not UTF-8.
struct RouteBinWide {
  char tag[4];  // "WIDE"
  PackedText<40> source;
};
static_assert(sizeof(RouteBinWide) == 45);
constexpr char kRouteBinWideTag[4] = {'W', 'I', 'D', 'E'};
#pragma pack(pop)

template <typename Rule, size_t W>
using RecordOf = typename Bin<Rule>::template Record<W>;

constexpr size_t kRouteBinHeaderSize = sizeof(RouteBinHeader);

// The size of a record of each kind, in table order, with name fields of
// W bytes.
template <size_t W>
constexpr std::array<size_t, kRuleKindCount> kRecordSizes = KindRows([]<typename Rule>() {
  return sizeof(RecordOf<Rule, W>);
});

constexpr size_t kLargestBin =
    kRouteBinHeaderSize +
    kTableSlots * std::accumulate(kRecordSizes<kWideNameBytes>.begin(),
                                  kRecordSizes<kWideNameBytes>.end(), size_t{0}) +
    sizeof(RouteBinTodo) + sizeof(RouteBinLogPath) + PATH_MAX + sizeof(RouteBinWide);

// The bytes of the records the header counts, wide or plain.
size_t RecordsSize(const RouteBinHeader& h, bool wide) {
  const std::array<size_t, kRuleKindCount>& sizes =
      wide ? kRecordSizes<kWideNameBytes> : kRecordSizes<kPlainNameBytes>;
  size_t size = 0;
  for (size_t i = 0; i < kRuleKindCount; ++i) size += size_t{h.counts[i]} * sizes[i];
  return size;
}

// A rule's field into its record's field: a text by its characters (cut to
// the field, which a name of at most 40 characters in its layout never is).
struct Encode {
  template <size_t N>
  void operator()(PackedText<N>& to, const std::string& from) {
    to.assign(from);
  }
  void operator()(FidoAddress& to, const FidoAddress& from) { to = from; }
  void operator()(uint8_t& to, bool from) { to = from ? 1 : 0; }
};

// A record's field into its rule's field; `fit` turns false when a length
// byte exceeds its field.
struct Decode {
  bool fit = true;
  template <size_t N>
  void operator()(const PackedText<N>& from, std::string& to) {
    if (from.length > N) fit = false;
    to.assign(from.view());
  }
  void operator()(const FidoAddress& from, FidoAddress& to) { to = from; }
  void operator()(const uint8_t& from, bool& to) { to = from != 0; }
};

// Reads a table of `count` records with name fields of W bytes from data at
// *pos into `out`. False when a record's length bytes exceed their fields.
template <typename Rule, size_t W>
bool ReadTable(const std::string& data, size_t* pos, uint16_t count, std::vector<Rule>* out) {
  using Record = RecordOf<Rule, W>;
  Decode decode;
  out->clear();
  out->reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    Record rec;
    std::memcpy(&rec, data.data() + *pos, sizeof rec);
    *pos += sizeof rec;
    Bin<Rule>::Pairs(rec, out->emplace_back(), decode);
  }
  return decode.fit;
}

// Appends a table's records with name fields of W bytes.
template <size_t W, typename Rule>
void AppendTable(std::string& data, const std::vector<Rule>& rules) {
  Encode encode;
  for (const Rule& r : rules) {
    RecordOf<Rule, W> rec{};
    Bin<Rule>::Pairs(rec, r, encode);
    data.append(reinterpret_cast<const char*>(&rec), sizeof rec);
  }
}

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
    if (data.size() - end != sizeof(RouteBinWide)) return false;
    RouteBinWide block;
    std::memcpy(&block, data.data() + end, sizeof block);
    blocks->namesSource = block.source.view();
    // Names read from a file in a charset the node no longer uses are read
    // again in the one it uses now.
    if (blocks->namesSource != "UTF-8" && blocks->namesSource != nodeCharset.name()) return false;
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
    const uint16_t count = header.counts[KindIndex<Rule>()];
    if (whole)
      whole = wide ? ReadTable<Rule, kWideNameBytes>(data, &pos, count, &table)
                   : ReadTable<Rule, kPlainNameBytes>(data, &pos, count, &table);
  });
  if (!whole || !NamesFitLayout(loaded, wide)) return false;

  RouteTables& t = tables;
  std::copy(std::begin(header.counts), std::end(header.counts), t.header.counts.begin());
  t.header.logPath =
      blocks.longLogPath.empty() ? std::string(header.logPath.view()) : blocks.longLogPath;
  t.header.logEnabled = header.logEnabled != 0;
  t.records = std::move(loaded.records);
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
  const bool tagged = data.size() >= kRouteBinHeaderSize + sizeof(RouteBinWide) &&
                      std::memcmp(data.data() + data.size() - sizeof(RouteBinWide),
                                  kRouteBinWideTag, sizeof kRouteBinWideTag) == 0;
  *loaded = (tagged && ReadRouteBinAs(data, header, true, nodeCharset, tables, todo)) ||
            ReadRouteBinAs(data, header, false, nodeCharset, tables, todo);
  return {};
}

IoError WriteRouteBin(Env& env, const std::string& path, const RouteTables& t,
                      std::string_view todo) {
  // The counts written are those of the records written; the header's
  // field holds the first 255 bytes of a longer log path.
  RouteBinHeader header{};
  t.ForEachTable([&header]<typename Rule>(const std::vector<Rule>& table) {
    header.counts[KindIndex<Rule>()] = static_cast<uint16_t>(table.size());
  });
  header.logPath.assign(t.header.logPath);
  header.logEnabled = t.header.logEnabled ? 1 : 0;
  const std::string_view longLogPath = t.header.logPath.size() > sizeof header.logPath.chars
                                           ? std::string_view(t.header.logPath)
                                           : std::string_view();
  std::string data;
  // Names beyond ASCII need the wide records and the mark; ASCII names
  // keep the plain layout.
  const bool wide = AnyUnicodeName(t);
  data.reserve(kRouteBinHeaderSize + RecordsSize(header, wide) + sizeof(RouteBinTodo));
  data.append(reinterpret_cast<const char*>(&header), kRouteBinHeaderSize);
  t.ForEachTable([&data, wide](const auto& table) {
    if (wide) AppendTable<kWideNameBytes>(data, table);
    else AppendTable<kPlainNameBytes>(data, table);
  });
  if (todo != kDefaultTodo) {
    RouteBinTodo block{};
    std::memcpy(block.tag, kRouteBinTodoTag, sizeof block.tag);
    block.todo.assign(todo);
    data.append(reinterpret_cast<const char*>(&block), sizeof block);
  }
  if (!longLogPath.empty()) {
    RouteBinLogPath block{};
    std::memcpy(block.tag, kRouteBinLogPathTag, sizeof block.tag);
    block.length = static_cast<uint32_t>(longLogPath.size());
    data.append(reinterpret_cast<const char*>(&block), sizeof block);
    data.append(longLogPath);
  }
  if (wide) {
    RouteBinWide block{};
    std::memcpy(block.tag, kRouteBinWideTag, sizeof block.tag);
    block.source.assign(t.namesSource);
    data.append(reinterpret_cast<const char*>(&block), sizeof block);
  }

  // Written complete under a temporary name and then put in place, so a
  // later run never loads half a file.
  return ReplaceFile(env, path, data, nullptr, nullptr);
}

}  // namespace halvek
