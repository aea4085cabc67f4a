// The clock the door lives by, behind one small interface so that tests can
// move time by hand. Monotonic milliseconds drive every timer (nothing wraps
// at midnight); local wall-clock time gives the time of day and the date.
#pragma once

#include <cstdint>

namespace tarnell {

struct LocalTime {
  int year = 1970;  // full year, e.g. 2026
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;     // 0-23
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary fixed start; never goes backwards.
  virtual int64_t MonotonicMs() = 0;
  // The local date and time of day.
  virtual LocalTime Now() = 0;
  // Blocks for ms milliseconds (a fake clock simply moves on).
  virtual void SleepMs(int64_t ms) = 0;
};

// The real clock: CLOCK_MONOTONIC and localtime_r.
class SystemClock final : public Clock {
 public:
  int64_t MonotonicMs() override;
  LocalTime Now() override;
  void SleepMs(int64_t ms) override;
};

}  // namespace tarnell
