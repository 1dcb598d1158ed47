#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace halvek {

Status Status::IoFailure(IoError err, const char* what, std::string_view path) {
  return Status(State{kIoError, err, what, std::string(path)});
}

Status Status::NoMemory(const char* what, std::string_view object) {
  return Status(State{kNoMemory, IoError(ENOMEM), what, std::string(object)});
}

const std::string& Status::path() const {
  static const std::string none;
  return state_ ? state_->path : none;
}

std::string Status::ToString() const {
  if (ok()) return {};
  const IoError err = state_->error;
  const int number = err.number();
  const char* text = err.kind() == IoError::kShortRead    ? "short read"
                     : err.kind() == IoError::kShortWrite ? "short write"
                                                          : std::strerror(number);
  // Memory that ran out is told as it always was, in the words of an I/O
  // error: the sysop's scripts look for them.
  return "I/O error " + std::to_string(number) + " (" + text + ") while " + state_->what + " " +
         state_->path;
}

}  // namespace halvek
