// The log file: one line per call, appended with a single write so that other
// programs of the mail system can share the file line by line.
#include "platform/log.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/build.h"
#include "platform/fatal.h"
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
// created holding its header line; a failure is fatal.
void Log::AppendLine(std::string_view line) {
  const std::string& path = File();
  if (handle_.path != path) {
    env_.CloseAppend(&handle_);
    IoError err = env_.OpenAppend(path, &handle_);
    if (err == ENOENT) {
      // Created complete with its header line; when another program created
      // the file in the meantime, its file is used as it is.
      err = env_.CreateNewFile(path, std::string("Halvek V") + kVersion + " Log-File.\n");
      if (err == 0 || err == EEXIST) err = env_.OpenAppend(path, &handle_);
    }
    if (err != 0) {
      env_.CloseAppend(&handle_);
      FatalIoError(err, "writing the log file", path);
    }
  }
  // The line and its end go out in one write, from a buffer kept for the
  // run.
  if (line.data() != line_.data()) line_.assign(line);
  else line_.resize(line.size());
  line_ += '\n';
  if (IoError err = env_.Append(handle_, line_)) FatalIoError(err, "writing the log file", path);
}

namespace {

// Puts a clock field of two digits ("07") at `out`.
void PutTwoDigits(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// A clock field that is written with two digits; any other value is
// written as PadTwo gives it.
bool TwoDigits(int v) { return v >= 0 && v < 100; }

}  // namespace

void Log::Write(char marker, std::string_view text) {
  if (!enabled_) return;
  DateTime now = clock_.Now();
  int month = now.month >= 1 && now.month <= 12 ? now.month : 1;
  std::string& line = line_;
  line.clear();
  if (TwoDigits(now.day) && TwoDigits(now.hour) && TwoDigits(now.minute) &&
      TwoDigits(now.second)) {
    // "m dd Mon hh:mm:ss ", put together in place.
    char head[19] = {marker, ' ', 0, 0, ' ', 0, 0, 0, ' ', 0, 0, ':', 0, 0, ':', 0, 0, ' ', 0};
    PutTwoDigits(head + 2, now.day);
    std::memcpy(head + 5, kMonthNames[month - 1], 3);
    PutTwoDigits(head + 9, now.hour);
    PutTwoDigits(head + 12, now.minute);
    PutTwoDigits(head + 15, now.second);
    line.append(head, 18);
  } else {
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
  }
  line += text.substr(0, kTextMax);
  AppendLine(std::string_view(line).substr(0, kTextMax));
}

void Log::Begin() {
  if (!enabled_) return;
  AppendLine("");
  Write('+', std::string("begin, Halvek V") + kVersion);
}

}  // namespace halvek
