// The log file: one line per call, appended with a single write so that other
// programs of the mail system can share the file line by line.
#include "run/log.h"

#include <cerrno>
#include <string>

#include "platform/fatal.h"
#include "platform/names.h"
#include "run/run_state.h"
#include "text/text.h"

namespace halvek {
namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The log file on disk. The name is looked up without regard to case once;
// later lines reuse it.
const std::string& LogFile(Run& run) {
  RouteTables& t = run.tables;
  std::string_view path = t.logPath();
  if (t.logFile.empty() || t.logFileOf != path) {
    t.logFileOf = std::string(path);
    t.logFile = ResolveFileName(run.env, t.logFileOf);
  }
  return t.logFile;
}

// Appends `line` and a line end to the log, which stays open for the run
// once its first line is written. A log that does not exist yet is first
// created holding its header line; a failure is fatal.
void AppendLogLine(Run& run, std::string_view line) {
  const std::string& path = LogFile(run);
  std::string data(line);
  data += '\n';
  Env::AppendHandle& log = run.log;
  if (log.path != path) {
    run.env.CloseAppend(&log);
    int err = run.env.OpenAppend(path, &log);
    if (err == ENOENT) {
      // Created complete with its header line; when another program created
      // the file in the meantime, its file is used as it is.
      err = run.env.CreateNewFile(path, "Halvek V" + run.state.version + " Log-File.\n");
      if (err == 0 || err == EEXIST) err = run.env.OpenAppend(path, &log);
    }
    if (err != 0) {
      run.env.CloseAppend(&log);
      FatalIoError(err, "writing the log file", path);
    }
  }
  if (int err = run.env.Append(log, data)) FatalIoError(err, "writing the log file", path);
}

}  // namespace

DateTime GetDateTime(Run& run) { return run.clock.Now(); }

void WriteLog(Run& run, char marker, std::string_view text) {
  if (!run.tables.logEnabled()) return;
  DateTime now = GetDateTime(run);
  int month = now.month >= 1 && now.month <= 12 ? now.month : 1;
  std::string line;
  line += marker;
  line += ' ';
  line += PadTwo(DecimalText(now.day), '0');
  line += ' ';
  line += kMonthNames[month - 1];
  line += ' ';
  line += PadTwo(DecimalText(now.hour), '0');
  line += ':';
  line += PadTwo(DecimalText(now.minute), '0');
  line += ':';
  line += PadTwo(DecimalText(now.second), '0');
  line += ' ';
  line += text.substr(0, kTextMax);
  AppendLogLine(run, Cut(line, kTextMax));
}

void LogBegin(Run& run) {
  if (!run.tables.logEnabled()) return;
  AppendLogLine(run, "");
  WriteLog(run, '+', "begin, Halvek V" + run.state.version);
}

void LogProcessing(Run& run) {
  if (run.state.processingLogged) return;
  WriteLog(run, '*', "   Processing " + run.state.currentFileName + "....");
  run.state.processingLogged = true;
}

}  // namespace halvek
