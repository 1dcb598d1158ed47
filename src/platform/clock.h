// The system clock: local date and time.
#pragma once

namespace halvek {

struct DateTime {
  int year = 1970;  // with century
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time.
  virtual DateTime Now() = 0;
};

// The machine's clock, in local time (localtime_r).
Clock* SystemClock();

}  // namespace halvek
