#include "support/fuzz_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "msg/jam_base.h"
#include "msg/jam_codec.h"
#include "msg/kludge.h"
#include "msg/message.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/status.h"
#include "route/route_file.h"
#include "route/route_tables.h"
#include "run/config.h"
#include "run/driver.h"
#include "run/exit.h"
#include "run/message_pass.h"
#include "run/start_finish.h"
#include "support/memory_env.h"

namespace halvek::testing::fuzz {
namespace {

const std::string kProg = "/node/prog/";
const std::string kNet = "/node/netmail/";

// A step of the harness's own that must not fail: a failure is a fault of
// its own, not an end of the run.
void Must(const Status& status, const char* what) {
  if (!status.ok()) Require(std::string(what) + ": " + status.ToString());
}

// The problem of an edit that failed (memory ran out), or "".
std::string EditFailure(const Status& status, std::string_view step) {
  return status.ok() ? "" : std::string(step) + ": " + status.ToString();
}

// Rules of every kind, most of them matching any message, so that every
// input goes through every action.
constexpr std::string_view kRules =
    "LOGFILE halvek.log\r\n"
    "IN Sysop@* Fred&Point@2:240/5.7\r\n"
    "IN *@1:*/* Zone&One@1:1/1\r\n"
    "OUT *@* *@* Renamed&Sender\r\n"
    "FLAGS *@* *@* +K+I-P+C-H\r\n"
    "CC *@* Fred&Point@* Boss@2:240/1\r\n"
    "CC2 *@* *@2:*/* Archive@2:240/2.3\r\n"
    "KILL Spammer@* *@*\r\n";

class NullConsole final : public Console {
 public:
  void SetColor(int) override {}
  void ClearScreen() override {}
  void Write(std::string_view text) override { column_ += static_cast<int>(text.size()); }
  void NewLine() override { column_ = 1; }
  void GotoColumn(int col) override { column_ = col; }
  int Column() const override { return column_; }
  void ClearToEndOfRow() override {}
  void Flush() override {}

 private:
  int column_ = 1;
};

class FixedTime final : public Clock {
 public:
  DateTime Now() override { return DateTime{2026, 12, 16, 10, 0, 0}; }
};

// A message file: a 190-byte header with the names and net/node words, and
// the text.
std::string MessageBytes(std::string_view from, std::string_view to, uint16_t origNode,
                         std::string_view text) {
  std::string h(190, '\0');
  std::memcpy(&h[0], from.data(), std::min<size_t>(from.size(), 35));
  std::memcpy(&h[36], to.data(), std::min<size_t>(to.size(), 35));
  std::memcpy(&h[72], "Subject", 7);
  std::memcpy(&h[144], "16 Dec 26  10:00:00", 19);
  auto word = [&h](size_t off, uint16_t v) {
    h[off] = static_cast<char>(v & 0xFF);
    h[off + 1] = static_cast<char>(v >> 8);
  };
  word(166, 5);
  word(168, origNode);
  word(172, 240);
  word(174, 240);
  return h + std::string(text) + '\0';
}

// The invariant of the text buffer after an edit: `length` within the
// buffer, no NUL before it.
std::string CheckEdited(const MsgText& t, std::string_view step) {
  if (t.length > t.capacity) return std::string(step) + ": length beyond the buffer";
  if (std::memchr(t.text.get(), 0, t.length) != nullptr)
    return std::string(step) + ": a NUL before length";
  return "";
}

std::string CheckRead(const MsgText& t);

// The words of every FLAGS line of `text` (the keyword and a blank) but
// IMM, each once at its first place, whether any of them holds IMM, and the
// text without its FLAGS lines; written apart from SetImmediate, so that the
// two check each other.
struct FlagWords {
  std::vector<std::string> words;
  bool imm = false;
  size_t lines = 0;
  size_t repeats = 0;  // words that stood once before, IMM included
  std::string rest;    // every byte but those of the FLAGS lines and their CRs
};
FlagWords FlagWordsOf(std::string_view text) {
  FlagWords f;
  size_t kept = 0;  // where the bytes not yet put into `rest` begin
  for (size_t soh = text.find('\x01'); soh != std::string_view::npos;) {
    const size_t cr = std::min(text.find('\r', soh), text.size());
    const std::string_view line = text.substr(soh + 1, cr - soh - 1);
    const size_t start = soh;
    soh = text.find('\x01', cr);
    if (!line.starts_with("FLAGS ")) continue;
    f.rest.append(text.substr(kept, start - kept));
    kept = std::min(cr + 1, text.size());
    ++f.lines;
    std::string word;
    for (char c : std::string(line.substr(6)) + ' ') {
      if (c != ' ') {
        word += c;
        continue;
      }
      if (word.empty()) continue;
      if (word == "IMM" ? f.imm : std::find(f.words.begin(), f.words.end(), word) != f.words.end())
        ++f.repeats;
      else if (word == "IMM") f.imm = true;
      else f.words.push_back(word);
      word.clear();
    }
  }
  f.rest.append(text.substr(kept));
  return f;
}

// Sets and clears the IMM mark: the text keeps the buffer's invariants and
// every other word of its FLAGS lines, in one line that leads the text, and
// reads back with the mark as set.
std::string CheckImmediate(WorkingCopy& msg) {
  MsgText& t = msg.text;
  for (bool on : {true, false, true}) {
    const std::string step = on ? "SetImmediate" : "SetImmediate off";
    const FlagWords before = FlagWordsOf(TextBytes(t));
    if (std::string problem = EditFailure(SetImmediate(t, on), step); !problem.empty())
      return problem;
    if (std::string problem = CheckEdited(t, step); !problem.empty()) return problem;
    const FlagWords after = FlagWordsOf(TextBytes(t));
    if (after.words != before.words) return step + ": a FLAGS word lost or added";
    if (after.rest != before.rest) return step + ": a byte besides the FLAGS lines changed";
    if (after.imm != on) return step + ": the mark not as set";
    if (after.repeats != 0) return step + ": a FLAGS word twice";
    const bool any = on || !after.words.empty();
    if (after.lines != (any ? 1u : 0u)) return step + ": not one FLAGS line";
    if (any && !TextBytes(t).starts_with("\001FLAGS ")) return step + ": FLAGS not first";
    LoadEnvelope(msg);
    if (msg.envelope.immediate != on) return step + ": read back with the mark not as set";
  }
  return "";
}

// A rule kind that matched nothing leaves the text as read; one that did
// something leaves an edited text.
std::string CheckEditedOrAsRead(const MsgText& t, std::string_view asRead, std::string_view step) {
  if (TextBytes(t) == asRead) return CheckRead(t);
  return CheckEdited(t, step);
}

// After reading, the text is no longer than may be read and holds no NUL.
std::string CheckRead(const MsgText& t) {
  if (t.length > kMaxWrittenText) return "read: a text longer than may be read";
  return CheckEdited(t, "read");
}

// Every copy the run wrote: a header and a text without NUL, led by the
// PID line.
std::string CheckCopies(MemoryEnv& env, const std::string& dir, std::string_view ext) {
  for (const std::string& name : env.Names(dir)) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ext) != 0) continue;
    const std::string& data = env.Find(dir + name)->data;
    if (data.size() < 190 || data.size() > 190 + kMaxWrittenText)
      return "copy " + name + " of " + std::to_string(data.size()) + " bytes";
    if (data.find('\0', 190) != std::string::npos) return "copy " + name + " holds a NUL";
    if (data.compare(190, 12, "\x01PID: Halvek") != 0) return "copy " + name + " without PID line";
  }
  return "";
}

// The working copy and rule tables of the message target, kept from one
// input to the next as a run keeps them from one message to the next.
struct MessageWorld {
  MessageWorld() : run(env, console, clock, kProfile32) {
    env.PutFile(kProg + "ROUTE.HV", kRules);
    env.MakeDir(kNet);
    run.home.programDir = run.home.configDir = run.home.stateDir = kProg;
    run.config.own.mainAka = "2:240/5";
    run.todo = kDefaultTodo;
    run.config.netDir = kNet;
    run.netmailDir = NetmailDirectory{};
    run.netmailDir.shown = run.netmailDir.path = kNet;
    if (env.OpenDir(kNet, &run.openNetmail) != 0) Require("the netmail directory cannot be opened");
    if (CompileRulesForRun(run)) Require("the fuzzers' route file ended the run");
    Must(AllocateText(run.msg.text), "allocating the text");
  }

  MemoryEnv env;
  NullConsole console;
  FixedTime clock;
  Run run;
};

// One message the way the run driver handles it, the buffer checked after
// every rule kind.
std::string RulePass(Run& run, MemoryEnv& env, const std::string& original) {
  MsgText& t = run.msg.text;
  const std::string path = kNet + run.current.fileName;
  bool read = false;
  if (ReadCurrentMessage(run, &read)) return "reading the message ended the run";
  if (!read) return "read the message once, not the second time";
  const std::string asRead(TextBytes(t));
  run.current.changed = false;
  run.current.stopRules = false;
  run.current.processingLogged = false;
  const std::string& mainAka = run.config.own.mainAka;
  std::string todo = run.todo;
  if (!FindKludge(t, "Via " + mainAka + " Halvek").empty()) todo.clear();
  MessageWork work = WorkOf(run);
  for (char letter : todo) {
    if (EndStepIfFailed(run, ApplyRuleKind(work, letter)))
      return std::string("rule kind ") + letter + " ended the run";
    std::string problem = CheckEditedOrAsRead(t, asRead, std::string("rule kind ") + letter);
    if (!problem.empty()) return problem;
    if (run.current.stopRules) break;
  }
  const MemoryEnv::Node* file = env.Find(path);
  if (run.current.stopRules) return file == nullptr ? "" : "a deleted message is still there";
  if (file == nullptr) return "the message is gone";
  if (!run.current.changed) return file->data == original ? "" : "an unchanged message was written";
  Must(AppendText(t, "\r\x01Via " + mainAka + " Halvek V" + kVersion + "\r"), "the Via line");
  if (std::string problem = CheckEdited(t, "Via line"); !problem.empty()) return problem;
  if (WriteCurrentMessage(run)) return "writing the message ended the run";
  file = env.Find(path);
  if (file->mtime != FileTime{500, 0}) return "the message lost its time stamp";
  if (file->data.size() != 190 + t.length) return "the message was written with another length";
  if (file->data.find('\0', 190) != std::string::npos) return "the message was written with a NUL";
  return CheckCopies(env, kNet, ".mst");
}

std::string WholeRunOver(const std::string& bytes) {
  MemoryEnv env;
  env.PutFile(kProg + "HALVEK.CFG", "NETDIR " + kNet + "\r\nMAINAKA 2:240/5\r\n");
  env.PutFile(kProg + "ROUTE.HV", kRules);
  env.PutFile(kNet + "1.MSG", bytes, FileTime{500, 0});
  NullConsole console;
  FixedTime clock;
  Run run(env, console, clock, kProfile32);
  run.home.programDir = run.home.configDir = run.home.stateDir = kProg;
  int status = RunProgram(run, nullptr);
  if (status != 0) return "the run ended with status " + std::to_string(status);
  if (env.Find(kProg + "HVBUSY.1") != nullptr) return "the run left its marker";
  const MemoryEnv::Node* msg = env.Find(kNet + "1.MSG");
  if (msg != nullptr && msg->data != bytes) {
    if (msg->mtime != FileTime{500, 0}) return "run: the message lost its time stamp";
    if (msg->data.find('\0', 190) != std::string::npos) return "run: written with a NUL";
  }
  std::vector<std::string> names = env.Names(kNet);
  for (const std::string& name : names)
    if (name != "1.MSG" && name.find(".msg") == std::string::npos)
      return "run: unexpected file " + name;
  return CheckCopies(env, kNet, ".msg");
}

// A run that stopped through the program's own end (`f` gives the Exit):
// any status of a fatal error is an orderly end here; only the checks
// decide.
template <typename F>
bool Ends(F f) {
  return static_cast<bool>(f());
}

std::string CompareTables(const Run& a, const Run& b) {
  const RouteTables& x = a.tables;
  const RouteTables& y = b.tables;
  if (!(x.header == y.header)) return "the header differs";
  std::string differ;
  x.ForEachTable([&]<typename Rule>(const std::vector<Rule>& table) {
    if (differ.empty() && !(table == y.rules<Rule>()))
      differ = std::string("the ") + Rule::kName.keyword + " rules differ";
  });
  if (!differ.empty()) return differ;
  if (a.todo != b.todo) return "the TODO order differs";
  return "";
}

// A text of a rule within what its field holds: a name 40 characters of
// UTF-8, the changes of a FLAGS entry 40 bytes.
bool Fits(std::string_view text, bool isName) {
  return isName ? IsValidUtf8(text) && CharacterCount(text) <= kRuleNameChars
                : text.size() <= kFlagChangesMax;
}

// The tables as a loaded run may use them: every count within the table,
// the records there, every text within its field, a valid rule order.
std::string CheckTables(const Run& run) {
  const RouteTables& t = run.tables;
  const RouteHeader& h = t.header;
  std::string fault;
  t.ForEachTable([&]<typename Rule>(const std::vector<Rule>& table) {
    if (fault.empty() && table.size() != h.count<Rule>())
      fault = "a count does not match its table";
  });
  for (uint16_t count : h.counts)
    if (fault.empty() && count > kTableSlots) fault = "a table beyond its slots";
  if (!fault.empty()) return fault;
  // Every text of every kind, through the records' own list of their texts.
  t.ForEachTable([&]<typename Rule>(const std::vector<Rule>& table) {
    for (const Rule& r : table)
      r.ForEachText([&](std::string_view text, bool isName) {
        if (fault.empty() && !Fits(text, isName))
          fault = std::string("a ") + Rule::kName.keyword + " text beyond its field";
      });
  });
  if (!fault.empty()) return fault;
  if (run.todo.empty()) return "no rule order";
  if (!IsTodoLetters(run.todo)) return "a bad rule order";
  return "";
}

}  // namespace

std::string Message(const uint8_t* data, size_t size) {
  static MessageWorld world;
  MemoryEnv& env = world.env;
  Run& run = world.run;
  MsgText& t = run.msg.text;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  for (const std::string& name : env.Names(kNet))
    if (env.DeleteFile(kNet + name)) return "the file " + name + " left could not be removed";
  // The log starts afresh, as the next run would open it.
  run.log.Close();
  IgnoreError(env.DeleteFile(kProg + "halvek.log"), "the first input finds no log yet");
  env.PutFile(kNet + "1.MSG", bytes, FileTime{500, 0});
  run.copies.Clear();
  run.copies.Found("1.MSG");
  run.current = CurrentMessage{.fileName = "1.MSG"};

  bool read = false;
  if (ReadCurrentMessage(run, &read)) return "reading the message ended the run";
  if (!read) {
    // Too short or too long to be a message: reported and left alone.
    const MemoryEnv::Node* file = env.Find(kNet + "1.MSG");
    if (file == nullptr || file->data != bytes) return "a skipped file was touched";
    if (size >= 190 && size <= 190 + kMaxText) return "a message of fitting size was skipped";
    return "";
  }
  if (std::string problem = CheckRead(t); !problem.empty()) return problem;
  // The buffer comes from the input before, which ended with a text of
  // 70,000 bytes: the text read is the file's own up to its NUL all the same.
  const std::string_view fileText = std::string_view(bytes).substr(190);
  if (TextBytes(t) != fileText.substr(0, fileText.find('\0')))
    return "read: not the text of the file";

  // Every control-line edit on the text as read.
  for (const char* keyword : {"INTL", "FMPT", "TOPT", "MSGID:", "REPLYTO:", "FLAGS", "PID:", ""})
    FindKludge(t, keyword);
  const std::string original(TextBytes(t));
  if (std::string problem = CheckImmediate(run.msg); !problem.empty()) return problem;
  Must(SetText(t, original), "SetText");
  struct Step {
    const char* name;
    void (*edit)(Run&);
  };
  static const Step kSteps[] = {
      {"InsertKludgeFirst",
       [](Run& r) { Must(InsertKludgeFirst(r.msg.text, "TOPT 7"), "InsertKludgeFirst"); }},
      {"InsertAfterKludges",
       [](Run& r) { Must(InsertAfterKludges(r.msg.text, "note\r"), "InsertAfterKludges"); }},
      {"AppendText",
       [](Run& r) { Must(AppendText(r.msg.text, "\r\x01Via fuzz\r"), "AppendText"); }},
      {"RemoveKludges TOPT", [](Run& r) { RemoveKludges(r.msg.text, "TOPT"); }},
      {"RemoveKludges INTL", [](Run& r) { RemoveKludges(r.msg.text, "INTL"); }},
      {"PutPid",
       [](Run& r) {
         MessageWork work = WorkOf(r);
         Must(PutPidAndMarkChanged(work), "PutPid");
       }},
      {"RemoveKludges all", [](Run& r) { RemoveKludges(r.msg.text, ""); }},
  };
  for (const Step& step : kSteps) {
    step.edit(run);
    if (std::string problem = CheckEdited(t, step.name); !problem.empty()) return problem;
  }
  LoadEnvelope(run.msg);
  StoreEnvelope(run.msg);
  // The same edits on the text grown past the buffer it started in; every
  // byte is kept.
  const std::string grown = original + "\r" + std::string(kTextBufferStart, 'x');
  Must(SetText(t, grown), "SetText long");
  if (std::string problem = CheckEdited(t, "SetText long"); !problem.empty()) return problem;
  if (TextBytes(t) != grown.substr(0, grown.find('\0'))) return "SetText long: bytes lost";
  for (const Step& step : kSteps) {
    step.edit(run);
    if (std::string problem = CheckEdited(t, std::string(step.name) + " on a long text");
        !problem.empty())
      return problem;
    if (t.length < kTextBufferStart) return std::string(step.name) + " on a long text: bytes lost";
  }
  Must(SetText(t, original), "SetText");
  if (std::string problem = CheckEdited(t, "SetText"); !problem.empty()) return problem;

  // The rules, as the run applies them, then a whole run over the file.
  env.PutFile(kNet + "1.MSG", bytes, FileTime{500, 0});
  if (std::string problem = RulePass(run, env, bytes); !problem.empty()) return problem;
  if (std::string problem = WholeRunOver(bytes); !problem.empty()) return problem;

  // Once more with the text grown past 64000 bytes: a line of 70,000 bytes
  // behind the text, before its NUL.
  if (size < 190) return "";
  std::string longer = bytes;
  const size_t nul = longer.find('\0', 190);
  longer.insert(nul == std::string::npos ? longer.size() : nul, "\r" + std::string(70000, 'p'));
  env.PutFile(kNet + "1.MSG", longer, FileTime{500, 0});
  run.copies.Clear();
  run.copies.Found("1.MSG");
  for (const std::string& name : env.Names(kNet))
    if (name != "1.MSG" && env.DeleteFile(kNet + name))
      return "the file " + name + " left could not be removed";
  run.current = CurrentMessage{.fileName = "1.MSG"};
  if (std::string problem = RulePass(run, env, longer); !problem.empty()) return "long: " + problem;
  if (std::string problem = WholeRunOver(longer); !problem.empty()) return "long: " + problem;
  return "";
}

std::string RouteFile(const uint8_t* data, size_t size) {
  MemoryEnv env;
  env.PutFile(kProg + "ROUTE.HV", std::string_view(reinterpret_cast<const char*>(data), size),
              FileTime{100, 0});
  NullConsole console;
  FixedTime clock;
  Run run(env, console, clock, kProfile32);
  run.home.programDir = run.home.configDir = run.home.stateDir = kProg;
  run.todo = kDefaultTodo;
  if (Ends([&] { return CompileRulesForRun(run); })) {
    if (env.Find(kProg + "ROUTE.BIN") != nullptr) return "a refused route file wrote ROUTE.BIN";
    return "";
  }
  if (std::string problem = CheckTables(run); !problem.empty()) return "compiled: " + problem;
  if (env.Find(kProg + "ROUTE.BIN") == nullptr) return "an accepted route file wrote no ROUTE.BIN";

  Run again(env, console, clock, kProfile32);
  again.home.programDir = again.home.configDir = again.home.stateDir = kProg;
  again.todo = kDefaultTodo;
  // A compile writes ROUTE.BIN again, with a newer time (the route file
  // itself is read either way, for the lines it passes over).
  const FileTime written = env.Find(kProg + "ROUTE.BIN")->mtime;
  if (Ends([&] { return LoadRulesForRun(again); })) return "loading ROUTE.BIN ended the run";
  if (env.Find(kProg + "ROUTE.BIN")->mtime != written) return "ROUTE.BIN was not loaded back";
  return CompareTables(run, again);
}

// The tables of the fuzzers' route file, compiled once.
struct Reference {
  Reference() : run(env, console, clock, kProfile32) {
    env.PutFile(kProg + "ROUTE.HV", kRules);
    run.home.programDir = run.home.configDir = run.home.stateDir = kProg;
    run.todo = kDefaultTodo;
    if (CompileRulesForRun(run)) Require("the fuzzers' route file ended the run");
  }
  MemoryEnv env;
  NullConsole console;
  FixedTime clock;
  Run run;
};

std::string RouteBin(const uint8_t* data, size_t size) {
  static Reference ref;
  NullConsole console;
  FixedTime clock;
  MemoryEnv env;
  env.PutFile(kProg + "ROUTE.HV", kRules, FileTime{100, 0});
  env.PutFile(kProg + "ROUTE.BIN", std::string_view(reinterpret_cast<const char*>(data), size),
              FileTime{200, 0});
  Run run(env, console, clock, kProfile32);
  run.home.programDir = run.home.configDir = run.home.stateDir = kProg;
  run.todo = kDefaultTodo;
  if (Ends([&] { return LoadRulesForRun(run); })) return "loading the tables ended the run";
  if (std::string problem = CheckTables(run); !problem.empty()) return problem;
  // Compiled again: ROUTE.BIN was written anew.
  if (const MemoryEnv::Node* bin = env.Find(kProg + "ROUTE.BIN");
      bin == nullptr || bin->mtime != FileTime{200, 0}) {
    if (std::string problem = CompareTables(ref.run, run); !problem.empty())
      return "compiled again: " + problem;
  }

  // The loaded rules at work on a message.
  run.config.own.mainAka = "2:240/5";
  run.config.netDir = kNet;
  run.netmailDir = NetmailDirectory{};
  run.netmailDir.shown = run.netmailDir.path = kNet;
  env.MakeDir(kNet);
  if (env.OpenDir(kNet, &run.openNetmail) != 0) Require("the netmail directory cannot be opened");
  Must(AllocateText(run.msg.text), "allocating the text");
  env.PutFile(kNet + "1.MSG",
              MessageBytes("John Doe", "Sysop", 7,
                           "\x01INTL 2:240/5 2:240/7\r\001FMPT 3\r\x01MSGID: 2:240/7.3 1\rHi\r"),
              FileTime{500, 0});
  run.copies.Found("1.MSG");
  run.current = CurrentMessage{.fileName = "1.MSG"};
  std::string problem;
  bool ended = Ends([&]() -> Exit {
    bool read = false;
    if (Exit end = ReadCurrentMessage(run, &read); end || !read) return end;
    const std::string asRead(TextBytes(run.msg.text));
    MessageWork work = WorkOf(run);
    for (char letter : std::string("IOFCK")) {
      if (Exit end = EndStepIfFailed(run, ApplyRuleKind(work, letter))) return end;
      problem = CheckEditedOrAsRead(run.msg.text, asRead, "rules from ROUTE.BIN");
      if (!problem.empty() || run.current.stopRules) break;
    }
    return {};
  });
  if (!problem.empty()) return problem;
  // The log path comes from the file and may name anything; a log that
  // cannot be written ends the run, which is no fault here.
  (void)ended;
  return CheckCopies(env, kNet, ".mst");
}

std::string Config(const uint8_t* data, size_t size) {
  MemoryEnv env;
  env.cwd = "/node";
  env.PutFile(kProg + "HALVEK.CFG", std::string_view(reinterpret_cast<const char*>(data), size));
  env.PutFile(kProg + "ROUTE.HV", kRules);
  env.PutFile(kNet + "3.msg", MessageBytes("John Doe", "Sysop", 7, "Hello\r"));
  env.PutFile(kNet + "5.MSG", MessageBytes("Spammer", "Sysop", 7, "Buy\r"));
  env.PutFile(kNet + "8.Msg", MessageBytes("Eve", "Bob", 9, "\x01INTL 1:2/3 2:240/9\rHi\r"));
  NullConsole console;
  FixedTime clock;
  {
    Run run(env, console, clock, kProfile32);
    run.home.programDir = run.home.configDir = run.home.stateDir = kProg;
    RunProgram(run, nullptr);
    // NETDIR is taken whole, but never beyond its own line.
    const std::string& netDir = run.config.netDir;
    if (netDir.size() > size) return "NETDIR longer than the file";
    if (netDir.find_first_of("\n\x1A") != std::string::npos) return "NETDIR runs past its line";
    if (run.config.own.mainAka.size() > 22) return "MAINAKA longer than 22";
    for (const std::string& aka : run.config.own.akas)
      if (aka.size() > 22) return "AKA longer than 22";
  }
  {
    Run run(env, console, clock, kProfile16);
    run.home.programDir = run.home.configDir = run.home.stateDir = kProg;
    RunProgram(run, "-r");
  }
  return "";
}

namespace {

// A JAM header read at `offset` of `jhr`: its fault when it is refused, and
// when it is not, its bytes as written again against those it was read from.
std::string CheckJamHeader(std::string_view jhr, uint64_t offset, uint64_t jdtSize,
                           uint64_t& next) {
  JamParsed<JamMessageHeader> parsed = ParseJamMessageHeader(jhr, offset, jdtSize);
  if (!parsed.ok()) {
    next = jhr.size();
    if (parsed.fault != JamFault::kHeaderInBaseHeader && parsed.fault != JamFault::kHeaderCut &&
        parsed.at >= jhr.size())
      return "JAM header fault at " + std::to_string(parsed.at) + ", past the end of .jhr";
    return "";
  }
  const std::string bytes = EncodeJamMessageHeader(parsed.value);
  next = offset + bytes.size();
  if (jhr.substr(offset, bytes.size()) != bytes)
    return "JAM header at " + std::to_string(offset) + " written back otherwise";
  JamParsed<JamMessageHeader> again =
      ParseJamMessageHeader(std::string(jhr.substr(0, offset)) + bytes, offset, jdtSize);
  if (!again.ok() || again.value.subfields != parsed.value.subfields ||
      JamRecordBytes(again.value.fixed) != JamRecordBytes(parsed.value.fixed))
    return "JAM header at " + std::to_string(offset) + " read back otherwise";
  return "";
}

uint32_t Long(const uint8_t* data) {
  uint32_t value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// A whole run with rules of every kind on the base: a base that cannot be
// read is left as it was, with a status that is not 0; one that can is
// still read after the run.
std::string WholeRunOnJam(std::string_view jhr, uint32_t jdtSize, std::string_view jdx) {
  const std::string base = "/node/spool/netmail";
  // The texts: as many bytes as the input says, within reason.
  std::string jdt;
  for (size_t i = 0; jdt.size() < std::min<uint32_t>(jdtSize, 1 << 16); ++i)
    jdt += (i % 7 == 6) ? '\r' : static_cast<char>('a' + i % 26);
  jdt.resize(std::min<uint32_t>(jdtSize, 1 << 16));
  MemoryEnv env;
  env.PutFile(kProg + "HALVEK.CFG", "NETDIR " + base + "\r\nMAINAKA 2:240/5\r\nTOSSERWAIT 0\r\n");
  env.PutFile(kProg + "ROUTE.HV", kRules);
  const std::pair<const char*, std::string_view> files[] = {
      {".jhr", jhr}, {".jdx", jdx}, {".jdt", jdt}, {".jlr", ""}};
  for (const auto& [ext, bytes] : files) env.PutFile(base + ext, bytes);
  bool readable = false;
  {
    halvek::JamBase jam(env);
    readable = jam.Open("/node/spool/", "netmail").ok();
  }
  NullConsole console;
  FixedTime clock;
  int status = 0;
  {
    Run run(env, console, clock, kProfile32);
    run.home.programDir = run.home.configDir = run.home.stateDir = kProg;
    status = RunProgram(run, nullptr);
  }
  if (!readable) {
    if (status == 0) return "JAM run: status 0 on a base that cannot be read";
    for (const auto& [ext, bytes] : files) {
      const MemoryEnv::Node* file = env.Find(base + ext);
      if (file == nullptr || file->data != bytes)
        return std::string("JAM run: changed ") + ext + " of a base that cannot be read";
    }
    return "";
  }
  halvek::JamBase after(env);
  if (Status s = after.Open("/node/spool/", "netmail"); !s.ok())
    return "JAM run: the base cannot be read after the run: " + s.ToString();
  if (env.Find(kProg + "HVBUSY.1") != nullptr) return "JAM run: the run left its marker";
  return "";
}

}  // namespace

std::string JamInput(std::string_view jhr, uint32_t jdtSize, std::string_view jdx) {
  const auto jhrSize = static_cast<uint32_t>(jhr.size());
  std::string input(reinterpret_cast<const char*>(&jhrSize), 4);
  input.append(reinterpret_cast<const char*>(&jdtSize), 4);
  input.append(jhr);
  input.append(jdx);
  return input;
}

std::string JamBase(const uint8_t* data, size_t size) {
  if (size < 8) return "";
  const size_t jhrSize = std::min<size_t>(Long(data), size - 8);
  const uint32_t jdtSize = Long(data + 4);
  const std::string_view jhr(reinterpret_cast<const char*>(data) + 8, jhrSize);
  const std::string_view jdx(jhr.data() + jhrSize, size - 8 - jhrSize);

  JamParsed<JamBaseHeader> base = ParseJamBaseHeader(jhr);
  auto index = ParseJamIndex(jdx, jhr.size(), base.ok() ? base.value.baseMsgNum : 1);
  if (index.ok()) {
    if (index.value.size() != jdx.size() / jam::kIndexRecordSize) return "JAM index records lost";
    for (const JamIndexRecord& record : index.value) {
      if (record.headerOffset == jam::kNoHeader && record.receiverCrc == jam::kNoHeader) continue;
      uint64_t next = 0;
      std::string problem = CheckJamHeader(jhr, record.headerOffset, jdtSize, next);
      if (!problem.empty()) return problem;
    }
  } else if (index.at > jdx.size()) {
    return "JAM index fault past the end of .jdx";
  }
  // As a reader that walks .jhr from its first header: every step moves on
  // by a whole header, so the walk ends.
  for (uint64_t at = jam::kBaseHeaderSize; at < jhr.size();) {
    uint64_t next = 0;
    std::string problem = CheckJamHeader(jhr, at, jdtSize, next);
    if (!problem.empty()) return problem;
    if (next <= at) return "JAM walk stuck at " + std::to_string(at);
    at = next;
  }
  return WholeRunOnJam(jhr, jdtSize, jdx);
}

void Require(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "halvek fuzz check failed: %s\n", problem.c_str());
  std::abort();
}

}  // namespace halvek::testing::fuzz
