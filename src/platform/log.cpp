// The log file: one line per call, appended with a single write so that other
// programs of the mail system can share the file line by line.
#include "platform/log.h"

#include <cerrno>
#include <string>

#include "platform/build.h"
#include "platform/file_helpers.h"
#include "platform/names.h"
#include "text/text.h"

namespace halvek {
namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void Log::SetFile(std::string_view path, bool enabled) {
  path_ = path;
  enabled_ = enabled;
}

const std::string& Log::File() {
  if (file_.empty() || fileOf_ != path_) {
    fileOf_ = path_;
    file_ = ResolveFileName(env_, fileOf_);
  }
  return file_;
}

// Appends `line` and a line end to the log, which stays open for the run
// once its first line is written. A log that does not exist yet is first
// created holding its header line; a failure is returned.
Status Log::AppendLine(std::string_view line) {
  const std::string& path = File();
  if (handleOf_ != path) {
    handle_.Close();
    handleOf_.clear();
    // A run stopped while it created the log leaves the temporary file
    // behind, which this run removes.
    std::string name;
    RemoveTemporariesOfStoppedRuns(env_, DirOfPath(path, &name).path());
    IoError err = OpenAppend(env_, path, &handle_);
    if (err == ENOENT) {
      // Created complete with its header line; when another program created
      // the file in the meantime, its file is used as it is.
      err = CreateNewFile(env_, path, std::string("Halvek V") + kVersion + " Log-File.\n");
      if (err == 0 || err == EEXIST) err = OpenAppend(env_, path, &handle_);
    }
    if (err != 0) {
      handle_.Close();
      return Status::IoFailure(err, "writing the log file", path);
    }
    handleOf_ = path;
  }
  // The line and its end go out in one write, from a buffer kept for the
  // run.
  if (line.data() != line_.data()) line_.assign(line);
  else line_.resize(line.size());
  line_ += '\n';
  if (IoError err = env_.Append(handle_, line_))
    return Status::IoFailure(err, "writing the log file", path);
  return {};
}

namespace {

// A clock field as two digits ("07"); any other value as PadTwo gives it.
void AppendClockField(std::string& line, int v) {
  if (v >= 0 && v < 100) {
    const char two[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    line.append(two, 2);
  } else {
    line += PadTwo(DecimalText(v), '0');
  }
}

}  // namespace

Status Log::Write(char marker, std::string_view text) {
  if (!enabled_) return {};
  DateTime now = clock_.Now();
  int month = now.month >= 1 && now.month <= 12 ? now.month : 1;
  // Put together in the buffer kept for the run.
  std::string& line = line_;
  line.clear();
  line += marker;
  line += ' ';
  AppendClockField(line, now.day);
  line += ' ';
  line += kMonthNames[month - 1];
  line += ' ';
  AppendClockField(line, now.hour);
  line += ':';
  AppendClockField(line, now.minute);
  line += ':';
  AppendClockField(line, now.second);
  line += ' ';
  line += text.substr(0, kTextMax);
  return AppendLine(std::string_view(line).substr(0, kTextMax));
}

Status Log::Begin() {
  if (!enabled_) return {};
  if (Status s = AppendLine(""); !s.ok()) return s;
  return Write('+', std::string("begin, Halvek V") + kVersion);
}

}  // namespace halvek
