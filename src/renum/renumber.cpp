#include "renum/renumber.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/file_helpers.h"
#include "platform/names.h"
#include "text/text.h"

namespace halvek {
namespace {

// How many of the newest messages are kept whatever their age.
constexpr int kKeepNewest = 99;
// A message this many days old or older may be deleted below the kept part.
constexpr int64_t kMinimumAgeDays = 2;

// Day number of a date: every year counts 366 days and February 28, so only
// differences of day numbers mean anything. Kept in 64 bits, so a far-off
// file date can neither overflow nor wrap around.
int64_t DayNumber(int64_t year, int month, int day) {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int m = std::clamp(month, 1, 12);
  return 366 * year + kDaysBefore[m - 1] + day - 5951;
}

int64_t FileDayNumber(const FileTime& mtime, int64_t today) {
  std::time_t t = static_cast<std::time_t>(mtime.sec);
  struct tm tm {};
  // A time stamp the C library cannot convert counts as today's: an unknown
  // age never makes a message old.
  if (localtime_r(&t, &tm) == nullptr) return today;
  return DayNumber(int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The message number of a "*.msg" name (NumberOfName), leading zeros
// allowed however many: a renumbering moves every numbered message, also
// one that another program wrote with a long run of zeros. 0 when the name
// holds no number from 1 to `max`.
uint32_t MessageNumber(std::string_view name, uint32_t max) {
  while (name.size() > 5 && name[0] == '0') name.remove_prefix(1);
  const uint32_t n = NumberOfName(name, "msg");
  return n <= max ? n : 0;
}

// Lexical clean-up of an absolute path ending in '/': empty and "."
// components dropped, ".." takes away the component before it (never above
// the root). The result ends in '/'.
std::string NormalisePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    std::string comp = path.substr(i, next - i);
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!comp.empty() && comp != ".") {
      parts.push_back(std::move(comp));
    }
    i = next + 1;
  }
  std::string out = "/";
  for (const std::string& p : parts) out += p + "/";
  return out;
}

// What the one directory scan found for each message number.
struct NumberTable {
  explicit NumberTable(uint32_t size)
      : present(size + 1),
        protectedNo(size + 1),
        twice(size + 1),
        nameTaken(size + 1),
        dayNo(size + 1),
        name(size + 1, -1) {}

  std::vector<bool> present;      // a message file holds this number
  std::vector<bool> protectedNo;  // 1.MSG: never deleted, moved or reused
  std::vector<bool> twice;        // two or more files hold this number: left alone
  std::vector<bool> nameTaken;    // "n.msg" names something that is no message (a directory)
  std::vector<int64_t> dayNo;     // day number of the file's date (the newest of twins), once known
  std::vector<int32_t> name;      // index of the file's name in `names`

  std::vector<std::string> names;  // names of the message files, as found
  // The further files of numbers held twice: number and index in `names`.
  std::vector<std::pair<uint32_t, int32_t>> twins;
  // The lowest and the highest number found, 1 when none is lower or higher.
  uint32_t lowest = 1;
  uint32_t highest = 1;
};

// Day number of the date of file `name` in `dir`. A file that cannot be
// looked at counts as written today: an unknown age never makes a message
// old (and deleting or renumbering the file then reports the failure).
int64_t DayOf(Env& env, const Env::Dir& dir, const std::string& name, int64_t today) {
  FileInfo info;
  if (env.StatIn(dir, name, &info) != 0) return today;
  return FileDayNumber(info.mtime, today);
}

// The directory as the sysop wrote it, with one separator at its end; the
// 16-bit build shows it as a full path. Fails when the current directory,
// which a relative one needs for that, cannot be read.
Status ShownDirectory(Env& env, const BuildProfile& build, const std::string& written,
                      std::string* shown) {
  *shown = written;
  AddSeparator(*shown);
  if (!build.fullPathDisplay) return {};
  if ((*shown)[0] != kSeparator) {
    std::string cwd;
    if (IoError err = env.CurrentDir(&cwd))
      return Status::IoFailure(err, "reading the current directory", ".");
    *shown = cwd + kSeparator + *shown;
  }
  *shown = NormalisePath(*shown);
  if (shown->size() > 1) shown->pop_back();
  return {};
}

// The only directory search. It keeps the names of the message files only;
// a file's date is looked at only where the cut-off needs it, from the
// newest message down to the cut-off, so the old messages below it, which
// go anyway, cost no status call.
IoError ScanNumbers(Env& env, const std::string& dir, NumberTable& t) {
  const uint32_t size = static_cast<uint32_t>(t.present.size() - 1);
  return ScanDir(env, dir, [&](std::string_view found, bool regular) {
    const std::string name(found);
    uint32_t n = MessageNumber(name, size);
    if (n == 0) return;
    if (!regular) {
      // Not a message, but a rename must not aim at its name.
      if (name[0] != '0') t.nameTaken[n] = true;
      return;
    }
    const int32_t index = static_cast<int32_t>(t.names.size());
    t.names.push_back(name);
    if (t.present[n]) {
      t.twice[n] = true;
      t.twins.emplace_back(n, index);
    } else {
      t.present[n] = true;
      t.name[n] = index;
    }
    t.protectedNo[n] = n == 1;
    t.lowest = std::min(t.lowest, n);
    t.highest = std::max(t.highest, n);
  });
}

// The cut-off: keep the newest 99 messages, and below them every message
// down to the first one that is old enough or to the first free number.
uint32_t Cutoff(Env& env, const Env::Dir& d, NumberTable& t, int64_t today) {
  // The date of message number n; of twins, the newest.
  auto dayOf = [&](uint32_t n) {
    int64_t day = DayOf(env, d, t.names[t.name[n]], today);
    if (t.twice[n])
      for (const auto& [number, index] : t.twins)
        if (number == n) day = std::max(day, DayOf(env, d, t.names[index], today));
    return day;
  };
  int count = 0;
  uint32_t cutoff = t.highest + 1;
  do {
    --cutoff;
    if (t.present[cutoff] && !t.protectedNo[cutoff] && cutoff > t.lowest) ++count;
    if (count >= kKeepNewest) {
      // A free number has day number 0 and is old enough at once.
      if (t.present[cutoff]) t.dayNo[cutoff] = dayOf(cutoff);
      if (t.dayNo[cutoff] + kMinimumAgeDays <= today) break;
    }
  } while (cutoff > t.lowest);
  return cutoff;
}

// Gives message n the lowest number above `*next`, the number the last
// kept message went to, that nothing holds. Every number below n is by now
// free, protected, held by twins, taken by another name or given to an
// earlier message, so the search ends at n at the latest, where the
// message simply stays.
Status MoveDown(Env& env, const Env::Dir& d, NumberTable& t, uint32_t n, uint32_t* next) {
  ++*next;
  while (*next < n && (t.present[*next] || t.nameTaken[*next])) ++*next;
  if (*next == n) return {};
  const std::string& from = t.names[t.name[n]];
  // The new name keeps the extension as the old one spells it.
  std::string to = DecimalText(static_cast<int32_t>(*next)) + from.substr(from.rfind('.'));
  if (IoError err = env.RenameNoReplaceIn(d, from, to))
    return Status::IoFailure(err, "renumbering", d.path() + from);
  t.present[n] = false;
  t.present[*next] = true;
  return {};
}

}  // namespace

Status RenumberDirectory(Env& env, Console& console, Clock& clock, const BuildProfile& build,
                         const std::string& written, const std::string& path) {
  std::string shown;
  if (Status s = ShownDirectory(env, build, written, &shown); !s.ok()) return s;
  std::string dir = path;
  AddSeparator(dir);

  // Open for work on its files by name (thousands of deletions and
  // renames), closed however the work ends. A directory that cannot be
  // entered is reported before the line is written.
  Env::Dir d;
  if (IoError err = env.OpenDir(dir, &d)) return Status::IoFailure(err, "entering directory", dir);
  NumberTable t(build.renumberTableSize);
  if (IoError err = ScanNumbers(env, dir, t))
    return Status::IoFailure(err, "entering directory", dir);
  console.WriteLine("   Renumbering directory " + shown);

  const DateTime now = clock.Now();
  const uint32_t cutoff = Cutoff(env, d, t, DayNumber(now.year, now.month, now.day));

  // The messages below the cut-off are deleted, the others moved down.
  // Numbers held by two files are fixed points: nothing below one is moved
  // above it and nothing above it moved below, so the order of the messages
  // stays as it was. The kept messages go to 2, 3, 4 ... whether or not
  // 1.MSG exists: number 1 is where tossers keep their high-water mark, and
  // a message moved there would be overwritten by it.
  uint32_t next = 1;
  for (uint32_t n = 1; n <= t.highest; ++n) {
    if (!t.present[n] || t.protectedNo[n]) continue;
    if (t.twice[n]) {
      next = n;
      continue;
    }
    if (n >= cutoff) {
      if (Status s = MoveDown(env, d, t, n, &next); !s.ok()) return s;
      continue;
    }
    if (IoError err = env.DeleteIn(d, t.names[t.name[n]]))
      return Status::IoFailure(err, "deleting", d.path() + t.names[t.name[n]]);
    t.present[n] = false;
  }
  return {};
}

}  // namespace halvek
