/*
 * Reads monotonic and local time and sleeps through the POSIX clock calls.
 */
#include <time.h>

#include <cerrno>

#include "support/clock.h"

namespace tarnell {

int64_t SystemClock::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalTime SystemClock::Now() {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

void SystemClock::SleepMs(int64_t ms) {
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // An interrupted nanosleep leaves the remaining time in ts, so a 1500 ms sleep cut after 1000 ms
  // goes on for 500.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace tarnell
