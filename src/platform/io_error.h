// The outcome of a file-system call, as every layer sees it.
#pragma once

#include <cerrno>
#include <cstdint>

namespace halvek {

// The outcome of a file-system call: ok, a file or directory not
// found, a transfer that came back short, or another failure, with the
// system's error number. A short read or write has no error number of the
// system; it is numbered 100 and 101 in reports and exit statuses, but never
// taken for the system's error of that number.
class [[nodiscard]] IoError {
 public:
  enum Kind : uint8_t { kOk, kNotFound, kShortRead, kShortWrite, kOther };

  constexpr IoError() = default;
  // The system's error number `errnum` (errno); 0 is success.
  constexpr IoError(int errnum)  // NOLINT: every errno is an IoError
      : kind_(errnum == 0        ? kOk
              : errnum == ENOENT ? kNotFound
                                 : kOther),
        number_(errnum) {}
  static constexpr IoError ShortRead() { return IoError(kShortRead, 100); }
  static constexpr IoError ShortWrite() { return IoError(kShortWrite, 101); }

  constexpr Kind kind() const { return kind_; }
  // The number reported and used as exit status: the system's error number,
  // or 100 / 101 for a short read / write.
  constexpr int number() const { return number_; }
  // True on failure.
  constexpr explicit operator bool() const { return kind_ != kOk; }

  friend constexpr bool operator==(IoError, IoError) = default;
  // Whether this is the system's error `errnum`; a short transfer is none.
  friend constexpr bool operator==(IoError e, int errnum) {
    return e.kind_ != kShortRead && e.kind_ != kShortWrite && e.number_ == errnum;
  }

 private:
  constexpr IoError(Kind kind, int number) : kind_(kind), number_(number) {}
  Kind kind_ = kOk;
  int number_ = 0;
};
inline constexpr IoError kShortRead = IoError::ShortRead();
inline constexpr IoError kShortWrite = IoError::ShortWrite();

}  // namespace halvek
