// The one wait for the call. Whenever the door waits while a caller is on the
// line - for a key at a prompt, for a character in chat, for the line to take
// its output, or through a pause - it waits here, and every pass of the wait
// looks at the same things in the same order: the input it waits for and the
// sysop's keys (the local keyboard and the monitors'), then the line, the
// caller's time and the inactivity limit. When nothing came it blocks on the
// line and the keyboard until something can have come or the next of those is
// due (the time display's next second, the inactivity limit), never longer.
//
// The wait sends nothing to the caller. It returns what it found, and its
// caller acts on it: a warning or the end of the call (door/output.h's
// HeedWatch), the sysop's chat, the forced exit. A wait therefore never runs
// inside a wait, whatever the answer sends. Only the sysop's time keys (F7,
// F8) act here, since they send nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "door/door.h"
#include "door/keys.h"
#include "door/watchdog.h"
#include "serial/timers.h"

namespace tarnell {

// No key at a prompt (or, in a wait for output, no progress) for this long
// ends the call.
constexpr int64_t kInactivitySeconds = 240;

enum class WaitFor : uint8_t {
  // A key at a prompt: the caller's, decoded (cursor keys included), or the
  // sysop's. Local keys are ignored under the info screen; F6, F9 and F10
  // are given to the caller of the wait. Inactivity counts.
  kKey,
  // A character in chat: the caller's byte as it came, or the sysop's key.
  // F6 and F10 are given to the caller of the wait; no inactivity limit.
  kChat,
  // The line to take the door's output down to a level. The sysop's keys
  // are read as they come: F10 is given to the caller of the wait, every
  // other key is held for the next key read. Inactivity counts from the last
  // time the output moved.
  kOutputRoom,
  // A pause: ends when its time is over, or at once when the line goes. The
  // sysop's keys are read as in a wait for output (F10 given to the caller
  // of the wait, the time keys acted on, the rest held); it leaves the time
  // alone.
  kPause,
};

enum class KeySide : uint8_t { kNone, kCaller, kSysop };

// What one pass found. Its caller acts on it in the order of the fields.
struct CallEvent {
  // A sysop's function key for the caller of the wait to act on (its scan
  // code), or 0. A pass that reads one ends at once.
  uint8_t sysopKey = 0;
  bool inactive = false;    // the inactivity limit ran out
  Due due = Due::kNothing;  // what the watch found (WatchCall)
  // kKey: the key got. kChat: the character got and whose it is (the caller
  // may have sent a byte that gave no character: side set, no key).
  std::optional<Key> key;
  KeySide side = KeySide::kNone;
  // What was waited for came: kOutputRoom, no more than the level waits on
  // the line; kPause, its time is over or the line reported its end.
  bool done = false;

  bool Found() const {
    return sysopKey != 0 || inactive || due != Due::kNothing || key || side != KeySide::kNone ||
           done;
  }
};

class CallWait {
 public:
  static CallWait ForKey(Door& door) { return CallWait(door, WaitFor::kKey, 0, 0); }
  static CallWait ForChat(Door& door) { return CallWait(door, WaitFor::kChat, 0, 0); }
  // Until no more than `level` bytes wait on the line.
  static CallWait ForOutputRoom(Door& door, size_t level) {
    return CallWait(door, WaitFor::kOutputRoom, level, 0);
  }
  static CallWait ForPause(Door& door, int64_t ms) {
    return CallWait(door, WaitFor::kPause, 0, ms);
  }

  // Runs passes, blocking between them, until one finds something.
  CallEvent Next();
  // The inactivity limit counts afresh (after a sysop's chat).
  void RestartInactivity();

 private:
  CallWait(Door& door, WaitFor what, size_t level, int64_t pauseMs);
  void Look(CallEvent& e);
  void TakeKey(CallEvent& e);
  void TakeKeysDuringOutput(CallEvent& e);
  void Watch(CallEvent& e);
  void LookAtOutput(CallEvent& e);
  void LookAround();
  void Block();

  Door& door_;
  WaitFor what_;
  size_t level_;            // kOutputRoom
  size_t lastWaiting_ = 0;  // kOutputRoom: what waited on the line at the last look
  int64_t pauseEndMs_ = 0;  // kPause: the clock's reading at its end
  bool lineEnded_ = false;  // kPause: the line reported its end
  TickTimer inactivity_;
};

// A pause for the sysop to read a line on the local screen; none when
// nobody watches it.
void SysopPause(Door& door, int64_t ms);

// For work that goes on without waiting (a caller who types without pause,
// a transfer the line never holds up): at most once a monitor's frame time
// since the call's wait last looked, a look without waiting at all it
// watches beside the line (a monitor attaching, its keys, the frames it is
// due, the local screen).
void GlanceAround(Door& door, int64_t nowMs);
// Notes that the call's wait has just looked at everything (after a wait).
inline void LookedAround(Door& door) {
  door.lastLookMs = door.clock().MonotonicMs();
}

}  // namespace tarnell
