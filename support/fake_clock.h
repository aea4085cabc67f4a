// A clock for tests: time stands still until the test (or a fake wait) moves it.
#pragma once

#include "support/clock.h"

namespace tarnell {

class FakeClock final : public Clock {
 public:
  int64_t MonotonicMs() override { return ms_; }
  LocalTime Now() override {
    LocalTime t = start_;
    int64_t secs = t.hour * 3600 + t.minute * 60 + t.second + (ms_ - base_) / 1000;
    int64_t days = secs / 86400;
    secs %= 86400;
    t.day += static_cast<int>(days);  // tests stay inside one month
    t.hour = static_cast<int>(secs / 3600);
    t.minute = static_cast<int>(secs / 60 % 60);
    t.second = static_cast<int>(secs % 60);
    return t;
  }
  void SleepMs(int64_t ms) override { Advance(ms); }

  void Advance(int64_t ms) {
    if (ms > 0) ms_ += ms;
  }
  // The wall-clock moment at which monotonic time 0 falls.
  void SetStart(LocalTime t) {
    start_ = t;
    base_ = 0;
  }
  // The wall-clock moment that is now.
  void SetNow(LocalTime t) {
    start_ = t;
    base_ = ms_;
  }

 private:
  int64_t ms_ = 1000000;  // not 0, so that "tick 0" is not special anywhere
  int64_t base_ = 0;      // monotonic time at which start_ falls
  LocalTime start_{2026, 12, 21, 9, 0, 0};
};

}  // namespace tarnell
