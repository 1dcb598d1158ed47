#include "platform/clock.h"

#include <ctime>

namespace halvek {
namespace {

class LocalClock final : public Clock {
 public:
  DateTime Now() override {
    std::time_t t = std::time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour,        tm.tm_min,     tm.tm_sec};
  }
};

}  // namespace

Clock* SystemClock() {
  static LocalClock clock;
  return &clock;
}

}  // namespace halvek
