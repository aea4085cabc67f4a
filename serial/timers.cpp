/*
 * Converts between monotonic milliseconds and 18.2-per-second ticks in integer arithmetic; a timer
 * is only a pair of ticks, compared with a fresh clock reading at each query.
 */
#include "serial/timers.h"

#include <algorithm>

namespace tarnell {

int64_t TicksNow(Clock& clock) {
  return clock.MonotonicMs() * 182 / 10000;
}

// Rounds up, so that TicksNow() at the returned time already gives `ticks`: tick 1 begins at 55
// ms, as 54 * 182 / 10000 is still 0.
int64_t MsAtTick(int64_t ticks) {
  return (ticks * 10000 + 181) / 182;
}

TickTimer StartTimer(Clock& clock, int64_t seconds) {
  TickTimer t;
  t.start = TicksNow(clock);
  t.end = t.start + seconds * 182 / 10;
  return t;
}

bool TimerExpired(Clock& clock, const TickTimer& timer) {
  return TicksNow(clock) >= timer.end;
}

int64_t TicksToSeconds(int64_t ticks) {
  return (ticks + 9) * 92 / 1675;
}

int64_t SecondsLeft(Clock& clock, const TickTimer& timer) {
  int64_t left = timer.end - TicksNow(clock);
  return std::max<int64_t>(0, TicksToSeconds(left));
}

// Estimates the tick of the drop, then steps to the exact one: with 182 ticks left, 10 is shown
// until 173 are left.
int64_t MsUntilSecondsLeftDrops(Clock& clock, const TickTimer& timer) {
  int64_t now = TicksNow(clock);
  int64_t shown = SecondsLeft(clock, timer);
  if (shown <= 0) return 1000;
  // The first tick at which (end - t + 9) * 92 / 1675 < shown.
  int64_t t = timer.end + 9 - (shown * 1675 + 91) / 92 + 1;
  while (t > now && std::max<int64_t>(0, TicksToSeconds(timer.end - (t - 1))) < shown) --t;
  while (std::max<int64_t>(0, TicksToSeconds(timer.end - t)) >= shown) ++t;
  return std::max<int64_t>(1, MsAtTick(t) - clock.MonotonicMs());
}

int64_t MsUntilExpiry(Clock& clock, const TickTimer& timer) {
  return std::max<int64_t>(0, MsAtTick(timer.end) - clock.MonotonicMs());
}

void DelayMs(Clock& clock, int64_t ms) {
  clock.SleepMs(ms);
}

}  // namespace tarnell
