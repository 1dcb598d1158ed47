// The status text of the message in hand, "   Processing: N.MSG...", and
// the console line of an action right behind it, in UTF-8 (it holds the
// names of the rules).
#include "actions/actions.h"
#include "actions/message_names.h"
#include "actions/message_work.h"

namespace halvek {
namespace {

constexpr std::string_view kProcessingBefore = "   Processing: ";
constexpr std::string_view kProcessingAfter = "...";

}  // namespace

void ShowProcessing(Console& con, std::string_view fileName) {
  con.GotoColumn(1);
  con.SetColor(kLightCyan);
  con.Write(kProcessingBefore);
  con.Write(fileName);
  con.Write(kProcessingAfter);
  con.ClearToEndOfRow();
}

void ShowAction(MessageWork& work, std::string_view text) {
  Console& con = work.report.console;
  con.SetColor(kLightGreen);
  // The column right behind the status text (columns count from 1).
  con.GotoColumn(static_cast<int>(kProcessingBefore.size() + work.current.fileName.size() +
                                  kProcessingAfter.size()) +
                 1);
  con.WriteLineUtf8(text);
}

Status ReportAction(MessageWork& work, std::string_view text, bool holdsNames) {
  ShowAction(work, text);
  Log& log = work.report.log;
  if (Status s = LogProcessing(log, work.current); !s.ok()) return s;
  return log.Write('+', holdsNames ? TextForLog(work, text) : std::string(text));
}

namespace {

// Drops the message in hand for this run: its copies go, no further letter
// applies, it is not written back, and `text` says why.
Status Drop(MessageWork& work, const std::string& text) {
  if (Status s = work.copies.DropMessageCopies(work.env, work.openNetmail, work.openNetmail.path());
      !s.ok())
    return s;
  CurrentMessage& current = work.current;
  current.stopRules = true;
  current.changed = false;
  if (Status s = LogProcessing(work.report.log, current); !s.ok()) return s;
  return ReportError(work.report, text);
}

}  // namespace

Status LeaveForNextRun(MessageWork& work, WriteResult result) {
  const std::string& name = work.current.fileName;
  return Drop(work, result == WriteResult::kGone
                        ? "Note: " + name + " is gone, removed by another program!"
                        : "Note: " + name +
                              " was changed by another program meanwhile, left for the next run!");
}

Status LeaveToTosser(MessageWork& work) {
  return Drop(work, "Note: The tosser took its lock meanwhile, " + work.current.fileName +
                        " left for the next run!");
}

Status PassChange(MessageWork& work, bool* go) {
  *go = true;
  if (work.gate == nullptr) return {};
  if (Status s = work.gate->BeforeChange(work.current.fileName, go); !s.ok()) return s;
  if (!*go) return LeaveToTosser(work);
  return {};
}

}  // namespace halvek
