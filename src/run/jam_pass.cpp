#include "run/jam_pass.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "actions/actions.h"
#include "actions/message_work.h"
#include "actions/own_address.h"
#include "msg/jam_base.h"
#include "msg/jam_message.h"
#include "msg/jam_records.h"
#include "msg/kludge.h"
#include "msg/message.h"
#include "platform/file_helpers.h"
#include "platform/tosser_lock.h"
#include "run/end_of_run.h"
#include "run/exit.h"
#include "run/reports.h"
#include "run/run.h"
#include "run/start_finish.h"

namespace halvek {
namespace {

// CrashMail II keeps the number of the last message its scan looked at in
// `<base>.cmhw` (its JAM_HIGHWATER), four bytes in the machine's order.
constexpr std::string_view kMarkExt = ".cmhw";

// The message in hand, its changes, and the tosser's high-water mark: the
// actions' store and gate for a message of the base.
class JamMessages final : public MessageStore, public ChangeGate {
 public:
  JamMessages(Run& run, JamBase& base) : run_(run), base_(base) {
    ownVia_.push_back(OwnViaKeyword(run.config.own.mainAka));
    for (const std::string& aka : run.config.own.akas) ownVia_.push_back(OwnViaKeyword(aka));
  }

  const std::vector<std::string>& ownVia() const { return ownVia_; }

  // The message `number` with `header` and `body` is in hand, seen as `seen`.
  void Begin(uint32_t number, const JamMessageHeader& header, const JamSeen& seen,
             std::string body) {
    number_ = number;
    header_ = header;
    seen_ = seen;
    body_ = std::move(body);
  }

  // Reads the tosser's high-water mark, when the base has one.
  Status ReadMark() {
    markFound_ = false;
    std::string bytes;
    const NetmailDirectory& nd = run_.netmailDir;
    if (IoError err =
            ReadWholeFile(run_.env, nd.jamDir + nd.jamName + std::string(kMarkExt), &bytes)) {
      if (err == ENOENT) return {};
      return Status::IoFailure(err, "reading the high-water mark", MarkPath());
    }
    if (bytes.size() < sizeof mark_) return {};
    std::memcpy(&mark_, bytes.data(), sizeof mark_);
    markFound_ = true;
    return {};
  }
  bool AtOrBelowMark(uint32_t number) const { return markFound_ && number <= mark_; }

  // Before a change of the message in hand: a message at or below the
  // mark brings the mark below it first, on the disk before the change,
  // so that the tosser's next scan looks at it however the run ends.
  Status BeforeChange(std::string_view, bool* go) override {
    *go = true;
    return KeepMarkBelow(number_);
  }

  Status KeepMarkBelow(uint32_t number) {
    if (run_.choices.dryRun || !AtOrBelowMark(number)) return {};
    const uint32_t lowered = number - 1;
    std::string bytes(sizeof lowered, '\0');
    std::memcpy(bytes.data(), &lowered, sizeof lowered);
    // The mark keeps its permissions and its owner (the tosser's, when
    // the run is root's).
    const NetmailDirectory& nd = run_.netmailDir;
    const std::string name = nd.jamName + std::string(kMarkExt);
    Env::Dir dir;
    FileInfo info;
    IoError err = run_.env.OpenDir(nd.jamDir.empty() ? "./" : nd.jamDir, &dir);
    if (!err) err = run_.env.StatIn(dir, name, &info);
    if (!err)
      err =
          run_.env.ReplaceFileIn(dir, name, bytes, nullptr, info.mode & 07777, &info, &info.owner);
    if (err) return Status::IoFailure(err, "lowering the high-water mark", MarkPath());
    const std::string text = "High-water mark in " + run_.netmailDir.jamName +
                             std::string(kMarkExt) + " lowered from " + std::to_string(mark_) +
                             " to " + std::to_string(lowered);
    mark_ = lowered;
    if (run_.console.Column() != 1) run_.console.NewLine();
    run_.console.WriteLine("   " + text);
    return run_.log.Write('+', text);
  }

  Status DeleteCurrent(MessageWork&, WriteResult* done) override {
    *done = WriteResult::kWritten;
    if (run_.choices.dryRun) return {};
    return base_.Delete(number_);
  }

  Status AddCopy(MessageWork& work) override {
    const Envelope& e = work.msg.envelope;
    const std::string_view own = OwnAddress(work.own, e.destZone, e.destNet);
    JamChange copy = JamFromWorkingCopy(header_, seen_, body_, work.msg, ownVia_, Trace(work, own));
    JamFixedHeader& f = copy.header.fixed;
    // New mail: read by no one, in no reply chain, processed by no tosser.
    f.timesRead = 0;
    f.replyTo = f.reply1st = f.replyNext = 0;
    f.dateProcessed = 0;
    f.attribute &= ~(jam::attr::kDeleted | jam::attr::kRead);
    if (run_.choices.dryRun) return {};
    uint32_t number = 0;
    return base_.Append(copy.header, copy.text, &number);
  }

  // Writes the message in hand back as the rules left it, with this
  // system's TRACE subfield.
  Status Commit(MessageWork& work) {
    const Envelope& e = work.msg.envelope;
    const std::string_view own = OwnAddress(work.own, e.destZone, e.destNet);
    const JamChange change =
        JamFromWorkingCopy(header_, seen_, body_, work.msg, ownVia_, Trace(work, own));
    bool go = true;
    if (Status s = BeforeChange({}, &go); !s.ok()) return s;
    if (run_.choices.dryRun) return {};
    if (change.textChanged) return base_.RewriteMessage(number_, change.header, change.text);
    return base_.RewriteHeader(number_, change.header);
  }

 private:
  std::string MarkPath() const {
    return run_.netmailDir.jamDir + run_.netmailDir.jamName + std::string(kMarkExt);
  }
  std::string Trace(MessageWork& work, std::string_view own) const {
    const DateTime now = work.clock.Now();
    return JamTrace(now.year, now.month, now.day, now.hour, now.minute, now.second, own);
  }

  Run& run_;
  JamBase& base_;
  std::vector<std::string> ownVia_;
  uint32_t number_ = 0;
  JamMessageHeader header_;
  JamSeen seen_;
  std::string body_;
  uint32_t mark_ = 0;
  bool markFound_ = false;
};

bool Deleted(const JamMessageHeader& h) { return (h.fixed.attribute & jam::attr::kDeleted) != 0; }

// Routed mail (this system's TRACE), Local and not yet exported.
bool RoutedNotExported(const JamSeen& seen) {
  constexpr uint16_t kBoth = kAttributeLocal | kAttributeSent;
  return seen.ownTrace && (seen.attribute & kBoth) == kAttributeLocal;
}

// Starts the message in hand: its row on the screen, a fresh state.
void BeginMessage(Run& run, uint32_t number) {
  run.current = CurrentMessage{};
  run.current.fileName = JamMessageLabel(number);
  ShowProcessing(run.console, run.current.fileName);
}

}  // namespace

std::string JamMessageLabel(uint32_t number) { return "message " + std::to_string(number); }

Exit TakeJamLock(Run& run, JamBase& base) {
  const std::string lock =
      "the JAM base's lock " + run.netmailDir.jamDir + run.netmailDir.jamName + ".jhr";
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline = Steady::now() + std::chrono::seconds(run.config.tosserWait);
  for (bool told = false;; told = true) {
    Status locked = base.Lock();
    if (locked.ok()) return {};
    if (locked.error() != EWOULDBLOCK && locked.error() != EAGAIN) return FatalError(run, locked);
    if (Steady::now() >= deadline) return LockStillHeld(run, lock);
    if (!told) ShowWaitingForLock(run, lock);
    std::this_thread::sleep_for(std::min<Steady::duration>(
        std::chrono::milliseconds(kTosserLockPollMs), deadline - Steady::now()));
  }
}

Exit OpenJamBase(Run& run, JamBase& base) {
  const NetmailDirectory& nd = run.netmailDir;
  const Status opened = base.Open(nd.jamDir, nd.jamName);
  if (opened.ok()) return {};
  if (opened.error() != EBADMSG) return FatalError(run, opened);
  if (Exit end = TakeJamLock(run, base)) return end;
  base.Unlock();
  return {};
}

Exit JamMessagePass(Run& run) {
  const NetmailDirectory& nd = run.netmailDir;
  JamBase base(run.env);
  if (Exit end = OpenJamBase(run, base)) return end;
  // The temporary files of runs that stopped (a mark being replaced).
  RemoveTemporariesOfStoppedRuns(run.env, nd.jamDir);
  JamMessages jam(run, base);
  MessageWork work = WorkOf(run);
  work.gate = &jam;
  work.store = &jam;
  const OwnAddresses& own = run.config.own;

  // Every message looked at without the lock, on its header alone: the
  // rules match on names and addresses, and the text is read only for a
  // message that changes.
  if (Exit end = EndStepIfFailed(run, jam.ReadMark())) return end;
  std::vector<uint32_t> toChange;
  if (base.endNumber() == base.firstNumber()) {
    if (Exit end = ErrorLine(run, "Error: No message found in the JAM message base!")) return end;
  }
  for (uint32_t n = base.firstNumber(); n != base.endNumber(); ++n) {
    const JamMessageHeader* header = base.Header(n);
    if (header == nullptr || Deleted(*header)) continue;
    BeginMessage(run, n);
    ++run.messagesScanned;
    const JamSeen seen = SeeJamMessage(*header, own.mainAka, own.akas);
    run.lastScannedProcessed = !seen.ownTrace && !run.todo.empty();
    if (seen.ownTrace) {
      if (RoutedNotExported(seen) && jam.AtOrBelowMark(n)) toChange.push_back(n);
      continue;
    }
    if (Exit end = EndStepIfFailed(run, JamToWorkingCopy(seen, {}, run.msg))) return end;
    if (AnyRuleMatches(work, run.todo)) toChange.push_back(n);
  }

  // A count of active messages that a stopped run left wrong is put
  // right under the lock, even with nothing else to change.
  if (!toChange.empty() || base.CountStale()) {
    // Under the lock the base is read again: what the tosser wrote
    // meanwhile is what the rules decide on.
    if (!run.choices.dryRun) {
      // The tosser's own lock first, when one is configured: CrashMail II
      // reads and writes its mark outside JAM's lock, around a whole scan.
      if (Exit end = TakeTosserLock(run)) return end;
      if (Exit end = TakeJamLock(run, base)) return end;
      if (Exit end = EndStepIfFailed(run, jam.ReadMark())) return end;
      // The changes go to the disk in batches: a stop anywhere leaves every
      // message of the base readable, old or new.
      base.BeginBatch();
      if (Exit end = EndStepIfFailed(run, base.RecountIfStale())) return end;
    }
    for (uint32_t n : toChange) {
      const JamMessageHeader* found = base.Header(n);
      if (found == nullptr || Deleted(*found)) continue;
      const JamMessageHeader header = *found;
      BeginMessage(run, n);
      const JamSeen seen = SeeJamMessage(header, own.mainAka, own.akas);
      if (seen.ownTrace) {
        if (RoutedNotExported(seen)) {
          if (Exit end = EndStepIfFailed(run, jam.KeepMarkBelow(n))) return end;
        }
        continue;
      }
      // A text past kMaxText is left alone, as a message file's is.
      if (header.fixed.txtLen > kMaxText) {
        if (Exit end = ReportSkipped(run, "long")) return end;
        continue;
      }
      std::string body;
      if (Exit end = EndStepIfFailed(run, base.ReadText(n, &body))) return end;
      if (Exit end = EndStepIfFailed(run, JamToWorkingCopy(seen, body, run.msg))) return end;
      jam.Begin(n, header, seen, std::move(body));
      for (char letter : run.todo) {
        if (Exit end = EndStepIfFailed(run, ApplyRuleKind(work, letter))) return end;
        if (run.current.stopRules) break;
      }
      if (run.current.changed && !run.current.stopRules) {
        if (Exit end = EndStepIfFailed(run, jam.Commit(work))) return end;
      }
    }
    // The last change is made: the tosser need not wait for the report.
    if (Exit end = EndStepIfFailed(run, base.Flush())) return end;
    base.Unlock();
  }
  base.Close();
  return EndOfRun(run);
}

}  // namespace halvek
