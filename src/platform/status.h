// What went wrong, returned by every layer below the driver instead of being
// reported where it happened: its kind, the system's error number, what was
// being done and the file it concerns. Only the driver turns a failed status
// into a screen line, a log line and an exit status.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/io_error.h"

namespace halvek {

class [[nodiscard]] Status {
 public:
  enum Kind : uint8_t { kOk, kIoError, kNoMemory };

  // Success. It holds nothing: a call that succeeds builds no text.
  Status() noexcept = default;
  Status(const Status& other) : state_(other.state_ ? new State(*other.state_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other) state_.reset(other.state_ ? new State(*other.state_) : nullptr);
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  // `what` ("reading message") failed on `path` with the I/O error `err`.
  // `what` names an operation of the program and must outlive the status
  // (a string literal).
  static Status IoFailure(IoError err, const char* what, std::string_view path);
  // Memory for `object` ran out while `what` was done.
  static Status NoMemory(const char* what, std::string_view object);

  bool ok() const { return state_ == nullptr; }
  Kind kind() const { return state_ ? state_->kind : kOk; }
  // The error number reported: the system's error (ENOMEM when memory ran
  // out), or that of a short read or write (see IoError).
  IoError error() const { return state_ ? state_->error : IoError(); }
  const char* what() const { return state_ ? state_->what : ""; }
  const std::string& path() const;

  // "I/O error 5 (Input/output error) while reading message /net/1.msg";
  // empty for success.
  std::string ToString() const;

 private:
  struct State {
    Kind kind;
    IoError error;
    const char* what;
    std::string path;
  };
  explicit Status(State state) : state_(new State(std::move(state))) {}
  std::unique_ptr<State> state_;
};

// A failure dropped on purpose, by a best-effort step whose failure changes
// nothing the run goes on with (a cleanup the next run repeats, a line that
// has nowhere else to go). `why` says so where the drop is made; every
// other Status and IoError must be looked at (both are [[nodiscard]]).
inline void IgnoreError(const Status& /*status*/, const char* /*why*/) {}
inline void IgnoreError(IoError /*err*/, const char* /*why*/) {}

}  // namespace halvek
