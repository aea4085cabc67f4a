#include "door/call_wait.h"

#include <algorithm>

#include "console/keyboard.h"
#include "door/monitor_server.h"

namespace tarnell {
namespace {

bool CallerKeyWaiting(Door& door) {
  const KeyDecoder& d = door.callerDecoder;
  return d.HasKey() || d.InSequence() || (door.HasPort() && door.port->CharReady());
}

// The caller's next key, or nothing when what came is no key (an unknown
// sequence, swallowed whole). The rest of a started sequence is given a
// moment to come, since terminals send a sequence in one write.
std::optional<Key> ReadCallerKey(Door& door) {
  KeyDecoder& d = door.callerDecoder;
  while (!d.HasKey()) {
    bool more = d.InSequence();
    int c = kReadTimeout;
    if (door.HasPort())
      c = more ? door.port->ReadByte(KeyDecoder::kSequenceWaitMs) : door.port->GetChar();
    if (c < 0) {
      if (!more) return std::nullopt;
      d.Timeout();
      continue;
    }
    d.Feed(static_cast<uint8_t>(c));
    if (!d.InSequence() && !d.HasKey()) return std::nullopt;
  }
  return d.TakeKey();
}

// The sysop's time keys act wherever the door waits; they send nothing.
bool TimeKey(Door& door, uint8_t scan) {
  if (scan == kScanF7)
    AddFiveMinutes(door);
  else if (scan == kScanF8)
    TakeFiveMinutes(door);
  else
    return false;
  return true;
}

// A local key at a prompt: an ordinary one (ignored under the info screen),
// a cursor key, or a function key. An ordinary key typed while the caller's
// key waits is put back for the next pass: the caller's comes first.
void LocalPromptKey(Door& door, CallEvent& e, bool callerWaits) {
  HeldKeyboard& kb = door.localKeys;
  uint8_t k = kb.ReadKey();
  if (k != 0) {
    if (callerWaits)
      kb.PutBack(k);
    else if (LocalTypingCounts(door))
      e.key = Key{k, KeyAction::kNone};
    return;
  }
  uint8_t scan = kb.ReadKey();
  switch (scan) {
    case kScanRight:
      e.key = Key{'M', KeyAction::kRight};
      break;
    case kScanLeft:
      e.key = Key{'K', KeyAction::kLeft};
      break;
    case kScanDel:
      e.key = Key{'S', KeyAction::kDelete};
      break;
    case kScanF6:
    case kScanF9:
    case kScanF10:
      e.sysopKey = scan;
      break;
    default:
      TimeKey(door, scan);  // any other scan code means nothing
      break;
  }
}

// A character in chat. The sysop's function keys are read first, so that a
// caller who types without pause cannot keep F6 or F10 from the door; of
// two characters typed at once the caller's is used, and the sysop's waits
// for the next pass.
void ChatKey(Door& door, CallEvent& e) {
  bool callerWaits = door.HasPort() && door.port->CharReady();
  HeldKeyboard& kb = door.localKeys;
  if (kb.KeyPressed()) {
    uint8_t k = kb.ReadKey();
    if (k == 0) {
      uint8_t scan = kb.ReadKey();
      if (scan == kScanF6 || scan == kScanF10) {
        e.sysopKey = scan;
        return;
      }
      TimeKey(door, scan);  // F9 and the rest mean nothing in chat
    } else if (!callerWaits) {
      e.key = Key{k, KeyAction::kNone};
      e.side = KeySide::kSysop;
      return;
    } else {
      kb.PutBack(k);
    }
  }
  if (!callerWaits) return;
  int ch = door.port->GetChar();
  e.side = KeySide::kCaller;
  if (ch >= 0) e.key = Key{static_cast<uint8_t>(ch), KeyAction::kNone};
}

}  // namespace

CallWait::CallWait(Door& door, WaitFor what, size_t level, int64_t pauseMs)
    : door_(door),
      what_(what),
      level_(level),
      pauseEndMs_(door.clock().MonotonicMs() + pauseMs),
      inactivity_(StartTimer(door.clock(), kInactivitySeconds)) {
  if (what_ == WaitFor::kOutputRoom && door_.HasPort()) lastWaiting_ = door_.port->OutputWaiting();
}

void CallWait::RestartInactivity() {
  inactivity_ = StartTimer(door_.clock(), kInactivitySeconds);
}

CallEvent CallWait::Next() {
  for (;;) {
    CallEvent e;
    Look(e);
    // A function key is acted on at once, before anything else is looked at.
    if (e.sysopKey == 0) Watch(e);
    if (e.Found()) {
      LookAround();
      return e;
    }
    Block();
  }
}

// A caller who types without pause keeps every pass from blocking; at most
// once a monitor's frame time the waiter still looks, without waiting, at
// what it watches beside the line: a monitor attaching, its keys (read by
// the next pass), the frames it is due, the local screen.
void CallWait::LookAround() {
  constexpr unsigned kPassesPerClockLook = 16;
  if (!door_.platform.waiter || ++door_.passesSinceLook < kPassesPerClockLook) return;
  door_.passesSinceLook = 0;
  GlanceAround(door_, door_.clock().MonotonicMs());
}

void GlanceAround(Door& door, int64_t nowMs) {
  Waiter* waiter = door.platform.waiter;
  if (!waiter || nowMs - door.lastLookMs < MonitorServer::kFrameIntervalMs) return;
  door.lastLookMs = nowMs;
  waiter->Wait(WaitSet{});
}

void CallWait::Look(CallEvent& e) {
  switch (what_) {
    case WaitFor::kKey:
      TakeKey(e);
      break;
    case WaitFor::kChat:
      ChatKey(door_, e);
      break;
    case WaitFor::kOutputRoom:
    case WaitFor::kPause:
      TakeKeysDuringOutput(e);
      break;
  }
}

void CallWait::TakeKey(CallEvent& e) {
  // The sysop's keys are read first, so that a caller who types without
  // pause cannot keep F10 from the door; of two ordinary keys typed at once
  // the caller's is taken first, and the sysop's waits for the next pass
  // instead of being lost.
  bool callerWaits = CallerKeyWaiting(door_);
  if (door_.localKeys.KeyPressed()) {
    LocalPromptKey(door_, e, callerWaits);
    if (e.key || e.sysopKey != 0) return;
  }
  if (callerWaits) e.key = ReadCallerKey(door_);
}

void CallWait::TakeKeysDuringOutput(CallEvent& e) {
  // Read past the held keys, so that each is held once, in the order typed.
  LocalKeyboard& kb = door_.localKeys.Inner();
  while (kb.KeyPressed()) {
    uint8_t k = kb.ReadKey();
    if (k != 0) {
      door_.localKeys.Hold(k);
      continue;
    }
    uint8_t scan = kb.ReadKey();
    if (scan == kScanF10) {
      e.sysopKey = scan;
      return;
    }
    if (!TimeKey(door_, scan)) {
      door_.localKeys.Hold(0);
      door_.localKeys.Hold(scan);
    }
  }
}

void CallWait::Watch(CallEvent& e) {
  if (what_ == WaitFor::kPause) {
    if (LineGone(door_))
      e.due = Due::kHangUp;
    else
      e.done = lineEnded_ || door_.clock().MonotonicMs() >= pauseEndMs_;
    return;
  }
  if (what_ == WaitFor::kKey) e.inactive = TimerExpired(door_.clock(), inactivity_);
  e.due = WatchCall(door_);
  if (what_ == WaitFor::kOutputRoom) LookAtOutput(e);
}

void CallWait::LookAtOutput(CallEvent& e) {
  size_t waiting = door_.HasPort() ? door_.port->OutputWaiting() : 0;
  if (waiting <= level_) {
    e.done = true;
    return;
  }
  // A caller who reads, however slowly, is no inactive caller.
  if (waiting < lastWaiting_) RestartInactivity();
  lastWaiting_ = waiting;
  e.inactive = TimerExpired(door_.clock(), inactivity_);
}

void CallWait::Block() {
  Clock& clock = door_.clock();
  WaitSet set;
  set.line = door_.HasPort() ? door_.port.get() : nullptr;
  Waiter* waiter = door_.platform.waiter;
  if (what_ == WaitFor::kPause) {
    set.timeoutMs = pauseEndMs_ - clock.MonotonicMs();
    if (!waiter) {
      DelayMs(clock, set.timeoutMs);
      return;
    }
    // The keys are read past the held ones (TakeKeysDuringOutput), so a held
    // key does not end the wait again and again.
    set.keyboard = &door_.localKeys.Inner();
    // Woken by the line's end: over, whether or not the port has seen it yet.
    lineEnded_ = (waiter->Wait(set) & (kWokeByLine | kWokeBySignal)) != 0;
    LookedAround(door_);
    return;
  }
  // Until something comes or the next thing is due: the time display's next
  // second, the inactivity limit (and with it the end of the call).
  int64_t timeout = MsUntilSecondsLeftDrops(clock, door_.watch.callTimer);
  if (what_ != WaitFor::kChat)
    timeout = std::max<int64_t>(std::min(timeout, MsUntilExpiry(clock, inactivity_) + 1), 1);
  set.timeoutMs = timeout;
  if (what_ == WaitFor::kOutputRoom) {
    PresentLocal(door_);
    if (!waiter) {
      door_.port->WaitOutput(level_, timeout);
      return;
    }
    // The line is watched for room and for its end, not for what the caller
    // types meanwhile: that waits for the next key read.
    set.outputLevel = level_;
    set.keyboard = &door_.localKeys.Inner();
  } else {
    set.lineInput = true;
    set.keyboard = &door_.localKeys;
  }
  waiter->Wait(set);
  LookedAround(door_);
}

void SysopPause(Door& door, int64_t ms) {
  if (LocalScreenWatched(door)) {
    PresentLocal(door);
    DelayMs(door.clock(), ms);
  }
}

}  // namespace tarnell
