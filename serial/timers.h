// The kit's tick timers. A tick is a PC clock tick, 18.2 a second; here ticks
// are counted from the monotonic clock, so a timer never wraps at midnight.
#pragma once

#include <cstdint>

#include "support/clock.h"

namespace tarnell {

constexpr int64_t kFiveMinutesTicks = 5461;

// Ticks since the clock's start: floor(ms * 18.2 / 1000).
int64_t TicksNow(Clock& clock);
// The monotonic millisecond at which tick count `ticks` begins.
int64_t MsAtTick(int64_t ticks);

struct TickTimer {
  int64_t start = 0;  // tick at which the timer was started
  int64_t end = 0;    // tick at which it runs out; F7/F8 move it
};

TickTimer StartTimer(Clock& clock, int64_t seconds);
bool TimerExpired(Clock& clock, const TickTimer& timer);
// (ticks left + 9) * 92 / 1675, never below 0.
int64_t SecondsLeft(Clock& clock, const TickTimer& timer);
// Milliseconds until SecondsLeft() next drops (at least 1), for waits that
// must wake exactly when the time display is due.
int64_t MsUntilSecondsLeftDrops(Clock& clock, const TickTimer& timer);
// Milliseconds until the timer runs out (0 when it has).
int64_t MsUntilExpiry(Clock& clock, const TickTimer& timer);
// (ticks + 9) * 92 / 1675.
int64_t TicksToSeconds(int64_t ticks);
void DelayMs(Clock& clock, int64_t ms);

}  // namespace tarnell
