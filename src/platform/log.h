// The log file named by the LOGFILE entry of the route file.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/status.h"

namespace halvek {

// One run's log: where it is, whether it is kept, and the file held open
// once its first line is written.
class Log {
 public:
  Log(Env& env, Clock& clock) : env_(env), clock_(clock) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // The log file as the route file names it; `enabled` false keeps no log.
  void SetFile(std::string_view path, bool enabled);
  bool enabled() const { return enabled_; }

  // Appends one line "marker dd Mon hh:mm:ss text", cut to 255 bytes;
  // nothing when logging is off. Creates the file with its header line when
  // it does not exist. A failure is returned ("writing the log file").
  [[nodiscard]] Status Write(char marker, std::string_view text);

  // An empty line and the begin line of a run.
  [[nodiscard]] Status Begin();

  // Closes the file before the log goes; the next line opens it again.
  void Close() {
    handle_.Close();
    handleOf_.clear();
  }

 private:
  const std::string& File();
  Status AppendLine(std::string_view line);

  Env& env_;
  Clock& clock_;
  std::string path_;
  bool enabled_ = false;
  // The log file as found on disk: path_ with its last component resolved
  // without regard to case, looked up once; fileOf_ is the path it belongs
  // to.
  std::string file_;
  std::string fileOf_;
  Env::AppendHandle handle_;
  std::string handleOf_;  // the file handle_ holds open
  // The line being written, kept for the next one.
  std::string line_;
};

}  // namespace halvek
