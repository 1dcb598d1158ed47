#include "run/jam_forget.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msg/jam_base.h"
#include "msg/jam_message.h"
#include "msg/jam_records.h"
#include "platform/names.h"
#include "platform/standard_error.h"
#include "run/finish.h"
#include "run/jam_pass.h"
#include "run/run.h"
#include "run/start_finish.h"
#include "text/text.h"

namespace halvek {
namespace {

// The number `arg` writes in decimal digits, or as "N.msg" (the form a
// sysop used to *.MSG writes); 0 for none.
uint32_t NumberOf(std::string_view arg) {
  if (const std::optional<uint32_t> n = NameNumber(arg, "msg")) return *n;
  uint32_t n = 0;
  return DigitsValue(arg, 0xffffffff, &n) ? n : 0;
}

bool Live(const JamMessageHeader* h) {
  return h != nullptr && !(h->fixed.attribute & jam::attr::kDeleted);
}

}  // namespace

Exit JamForgetRun(Run& run, std::span<const char* const> args) {
  JamBase base(run.env);
  if (Exit end = OpenJamBase(run, base)) return end;

  std::vector<uint32_t> numbers;
  bool refused = false;
  for (const char* arg : args) {
    const uint32_t n = NumberOf(arg);
    if (n == 0 || !Live(base.Header(n))) {
      run.console.Flush();
      WriteStandardError(std::string("--forget: '") + arg +
                         "' is no number of a message of the JAM message base " +
                         run.config.netDir + "; nothing changed");
      refused = true;
    } else if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) {
      numbers.push_back(n);
    }
  }
  if (refused) return Exit(kExitUsage);

  if (Exit end = StartRun(run)) return end;
  if (!run.choices.dryRun) {
    if (Exit end = TakeJamLock(run, base)) return end;
  }
  const OwnAddresses& own = run.config.own;
  for (uint32_t n : numbers) {
    const std::string label = JamMessageLabel(n);
    // Read again under the lock: the tosser may have deleted it meanwhile.
    const JamMessageHeader* found = base.Header(n);
    if (!Live(found)) {
      if (Exit end = ErrorLine(run, "Note: " + label +
                                        " is gone, deleted by another program, "
                                        "nothing forgotten!"))
        return end;
      continue;
    }
    JamMessageHeader header = *found;
    const size_t before = header.subfields.size();
    std::erase_if(header.subfields, [&](const JamSubfield& f) {
      return f.loId == jam::field::kTrace && IsOwnTrace(f.data, own.mainAka, own.akas);
    });
    if (header.subfields.size() == before) {
      if (Exit end = ReportLine(run, kWhite, '=',
                                label + " carries no Via line of this system, nothing to forget"))
        return end;
      continue;
    }
    if (run.choices.dryRun) {
      if (Exit end = ReportLine(
              run, kLightGreen, '+',
              "Would forget the Via line of " + label + ": the next run would route it again"))
        return end;
      continue;
    }
    if (Exit end = EndStepIfFailed(run, base.RewriteHeader(n, header))) return end;
    if (Exit end = ReportLine(run, kLightGreen, '+',
                              "Forgot the Via line of " + label + ": the next run routes it again"))
      return end;
  }
  base.Unlock();
  base.Close();
  if (Exit end = FinishRun(run)) return end;
  run.console.SetColor(kLightGrey);
  return {};
}

}  // namespace halvek
