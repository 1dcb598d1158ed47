#include "support/mail_corpus.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "support/node.h"

namespace halvek::testing {
namespace fs = std::filesystem;

namespace corpus {

// The name and node patterns are tied to the table in Message: KILL Spammer@*, for example, hits
// kinds 1 and 7. Change the two together.
std::string RouteFile() {
  return "; Rules of every kind\r\n"
         "LOGFILE halvek.log\r\n"
         "IN Sysop@2:240/5 Fred&Point@2:240/5.7\r\n"
         "OUT John&Doe@* *@* John&D.\r\n"
         "FLAGS *@2:240/7 *@* +K-P\r\n"
         "CC *@* Fred&Point@* Boss@2:240/1\r\n"
         "CC2 *@* Hub@* Archive@2:240/2.3\r\n"
         "CC2 *@2:240/9 Fred&Point@* Backup@2:240/3\r\n"
         "KILL Spammer@* *@*\r\n";
}

// Message 0 is 2.MSG, 1 is 4.msg, 2 is 6.Msg and 3 is 8.MSG.
std::string FileName(int i) {
  static const char* const kExt[] = {".MSG", ".msg", ".Msg"};
  return std::to_string(2 * i + 2) + kExt[i % 3];
}

int64_t MessageTime() { return 1'765'000'000; }

std::string Message(int i) {
  struct Kind {
    const char* from;
    uint16_t origNode;
    const char* to;
  };
  static const Kind kKinds[10] = {
      {"John Doe", 7, "Sysop"}, {"Spammer", 9, "Hub"},    {"Alice", 9, "Hub"},
      {"Bob", 9, "Nobody"},     {"Carol", 7, "Nobody"},   {"John Doe", 9, "Other"},
      {"Carol", 7, "Other"},    {"Spammer", 9, "Nobody"}, {"Dave", 9, "Fred Point"},
      {"Eve", 9, "Nobody"},
  };
  const Kind& k = kKinds[i % 10];
  MsgSpec spec;
  spec.from = k.from;
  spec.to = k.to;
  spec.subject = "Subject " + std::to_string(i);
  spec.origNode = k.origNode;
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%08x", static_cast<unsigned>(0x5a000000 + i));
  std::string node = std::to_string(k.origNode);
  spec.text = "\x01INTL 2:240/5 2:240/" + node + "\r\x01MSGID: 2:240/" + node + " " + stamp +
              "\rHello,\r\rthis is Message #" + std::to_string(i) + "\r\r--- \r";
  if (i % 10 == 4) spec.text += "\x01Via 2:240/5 Halvek V0.93\xE1\r";
  return MakeMessage(spec);
}

}  // namespace corpus

Snapshot TakeSnapshot(const std::string& dir) {
  Snapshot snap;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    FileState& f = snap[name];
    struct stat st;
    // lstat describes a symbolic link itself, not its target. If it fails, the times stay 0 and
    // the entry counts as a file.
    if (::lstat((dir + name).c_str(), &st) == 0) {
      f.isDir = S_ISDIR(st.st_mode);
      f.sec = st.st_mtim.tv_sec;
      f.nsec = st.st_mtim.tv_nsec;
    }
    if (!f.isDir) f.bytes = ReadFile(dir + name);
  }
  return snap;
}

bool IsCopy(std::string_view bytes) {
  // The search starts behind the 190-byte header; the size test comes first because substr throws
  // when its start lies past the end.
  return bytes.size() > 190 && bytes.substr(190).find("\x01PID: Halvek") != std::string_view::npos;
}

int MessageNumber(std::string_view bytes) {
  static constexpr std::string_view kMark = "this is Message #";
  size_t at = bytes.find(kMark);
  if (at == std::string_view::npos) return -1;
  int n = 0;
  size_t i = at + kMark.size();
  // A mark without a digit behind it also gives -1, so text cut right after the # is not taken for
  // message 0.
  if (i >= bytes.size() || bytes[i] < '0' || bytes[i] > '9') return -1;
  for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) n = n * 10 + (bytes[i] - '0');
  return n;
}

std::string NormalCopy(std::string_view bytes) {
  std::string s(bytes);
  static constexpr std::string_view kMsgId = "\x01MSGID: ";
  for (size_t at = s.find(kMsgId); at != std::string::npos; at = s.find(kMsgId, at + 1)) {
    size_t cr = s.find('\r', at);
    if (cr == std::string::npos) break;
    size_t blank = s.rfind(' ', cr);
    // With a single word on the line, the last blank is the one that ends the mark itself; there
    // is no stamp to mask then.
    if (blank == std::string::npos || blank < at + kMsgId.size()) continue;
    // Overwrites in place, so the length stays the same: "2:240/7 5a00000b" becomes "2:240/7
    // ########".
    for (size_t j = blank + 1; j < cr; ++j) s[j] = '#';
  }
  return s;
}

namespace {

std::string Extension(const std::string& name) {
  std::string ext = name.size() >= 4 ? name.substr(name.size() - 4) : "";
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

}  // namespace

// Messages are keyed by number, so each number may occur only once per snapshot; files without one
// share the key -1 and overwrite each other.
Expectation Expect(const Snapshot& before, const Snapshot& after, const Snapshot* rewritten) {
  Expectation exp;
  for (const auto& [name, f] : before) {
    int n = MessageNumber(f.bytes);
    exp.before[n] = f.bytes;
    exp.before_state[n] = f;
  }
  for (const auto& [name, f] : after) {
    // Copies equal but for their stamp fall on one key and are counted.
    if (IsCopy(f.bytes)) ++exp.copies[NormalCopy(f.bytes)];
    else exp.after[MessageNumber(f.bytes)] = f.bytes;
  }
  if (rewritten != nullptr) {
    for (const auto& [name, f] : *rewritten)
      if (!IsCopy(f.bytes)) exp.rewritten[MessageNumber(f.bytes)] = f.bytes;
  }
  exp.result = after;
  return exp;
}

std::string CheckInterrupted(const Snapshot& now, const Expectation& exp, bool tempAllowed) {
  std::string wrong;
  std::map<int, int> seen;
  for (const auto& [name, f] : now) {
    if (f.isDir) {
      wrong += "directory " + name + "; ";
      continue;
    }
    if (name.starts_with(".hvtmp-")) {
      if (!tempAllowed) wrong += "temporary file " + name + " left behind; ";
      continue;
    }
    std::string ext = Extension(name);
    if (ext != ".msg" && ext != ".mst") {
      wrong += "unexpected file " + name + "; ";
      continue;
    }
    // Only membership is tested, not the count, so a repeated copy passes here. A copy cut before
    // its PID line is complete fails IsCopy and is reported further down as unknown or cut.
    if (IsCopy(f.bytes)) {
      if (exp.copies.count(NormalCopy(f.bytes)) == 0)
        wrong += "copy " + name + " is not a whole copy (" + std::to_string(f.bytes.size()) +
                 " bytes); ";
      continue;
    }
    int n = MessageNumber(f.bytes);
    auto old = exp.before.find(n);
    // The .mst extension is accepted for copies only.
    if (ext == ".mst" || old == exp.before.end()) {
      wrong += "unknown or cut file " + name + " (" + std::to_string(f.bytes.size()) + " bytes); ";
      continue;
    }
    if (++seen[n] > 1) wrong += "message #" + std::to_string(n) + " twice (" + name + "); ";
    auto fresh = exp.after.find(n);
    auto ruled = exp.rewritten.find(n);
    // A message due for deletion has no entry in `after`, but may still be there with its old or
    // rewritten contents.
    if (f.bytes != old->second && (fresh == exp.after.end() || f.bytes != fresh->second) &&
        (ruled == exp.rewritten.end() || f.bytes != ruled->second))
      wrong += "message #" + std::to_string(n) + " in " + name + " is neither old nor new; ";
    // Expect fills `before` and `before_state` together, so at() finds the number here.
    const FileState& was = exp.before_state.at(n);
    if (f.sec != was.sec || f.nsec != was.nsec)
      wrong += "message #" + std::to_string(n) + " in " + name + " lost its time stamp; ";
  }
  // Walks `after` rather than `before`, so that a deleted message is not reported as lost.
  for (const auto& [n, bytes] : exp.after)
    if (seen[n] == 0) wrong += "message #" + std::to_string(n) + " lost; ";
  return wrong;
}

// Messages are matched by file name, copies by contents and count, so a copy may stand under
// another name. `extraCopies` must not be null.
std::string CheckFinished(const Snapshot& now, const Expectation& exp, int* extraCopies) {
  std::string wrong;
  *extraCopies = 0;
  std::map<std::string, int> copies;
  for (const auto& [name, f] : now) {
    if (IsCopy(f.bytes)) {
      if (Extension(name) != ".msg") wrong += "copy " + name + " not turned into a message; ";
      ++copies[NormalCopy(f.bytes)];
      continue;
    }
    auto want = exp.result.find(name);
    if (want == exp.result.end() || IsCopy(want->second.bytes)) {
      wrong += "unexpected file " + name + "; ";
      continue;
    }
    if (f.bytes != want->second.bytes) wrong += name + " differs; ";
    if (f.sec != want->second.sec || f.nsec != want->second.nsec)
      wrong += name + " has another time stamp; ";
  }
  for (const auto& [name, f] : exp.result)
    if (!IsCopy(f.bytes) && now.count(name) == 0) wrong += name + " missing; ";
  for (const auto& [copy, count] : copies) {
    auto want = exp.copies.find(copy);
    if (want == exp.copies.end()) {
      wrong += "a copy that an undisturbed run does not make; ";
      continue;
    }
    // Surplus copies are counted, not reported as wrong: 3 found where 1 is expected adds 2.
    if (count > want->second) *extraCopies += count - want->second;
  }
  for (const auto& [copy, count] : exp.copies) {
    auto have = copies.find(copy);
    if (have == copies.end() || have->second < count) wrong += "a copy is missing; ";
  }
  return wrong;
}

}  // namespace halvek::testing
