#include "platform/clock.h"

#include <ctime>

namespace halvek {
namespace {

class LocalClock final : public Clock {
 public:
  // A run asks for the time of every log line: the local time of a second
  // is worked out once.
  DateTime Now() override {
    std::time_t t = std::time(nullptr);
    if (t != last_ || !known_) {
      struct tm tm {};
      localtime_r(&t, &tm);
      now_ =
          DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
      last_ = t;
      known_ = true;
    }
    return now_;
  }

 private:
  std::time_t last_ = 0;
  bool known_ = false;
  DateTime now_;
};

}  // namespace

Clock* SystemClock() {
  static LocalClock clock;
  return &clock;
}

}  // namespace halvek
