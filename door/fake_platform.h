// A whole door made of fakes, for tests: a fake clock, the local screen, a
// scripted local keyboard, a scripted caller's line and a waiter that moves
// the clock instead of blocking. `door` is ready to use; call Remote() to
// open the fake line as a BBS call would.
#pragma once

#include <memory>

#include "console/fake_keyboard.h"
#include "door/door.h"
#include "door/fake_waiter.h"
#include "serial/fake_port.h"
#include "support/fake_clock.h"

namespace tarnell {

class FakeLineOpener final : public LineOpener {
 public:
  explicit FakeLineOpener(FakeClock& clock) : clock_(clock) {}
  Result<std::unique_ptr<Port>, KitCode> Open(const LineSettings& settings) override {
    lastSettings = settings;
    if (failWith != KitCode::kOk) return Failed(failWith);
    auto port = std::make_unique<FakePort>(clock_);
    opened = port.get();
    if (onOpen) onOpen(*port);
    return std::unique_ptr<Port>(std::move(port));
  }
  KitCode failWith = KitCode::kOk;
  FakePort* opened = nullptr;
  LineSettings lastSettings;
  std::function<void(FakePort&)> onOpen;

 private:
  FakeClock& clock_;
};

struct FakeDoor {
  FakeClock clock;
  Screen screen;
  FakeKeyboard keyboard{clock};
  FakeWaiter waiter{clock, keyboard};
  FakeLineOpener opener{clock};
  std::unique_ptr<Door> doorPtr;
  Door& door;

  FakeDoor() : doorPtr(std::make_unique<Door>(MakePlatform())), door(*doorPtr) {
    opener.onOpen = [this](FakePort& p) { waiter.SetLine(&p); };
    door.term.localMode = true;
    door.watch.callTimer = StartTimer(clock, 60 * 60);
    door.watch.reserveMinutes = 0;
  }

  // Makes this a call over the (fake) line, as after OpenLine.
  FakePort& Remote() {
    door.term.localMode = false;
    auto opened = opener.Open(LineSettings{});
    if (opened) door.port = std::move(*opened);
    door.lineState = LineState::kOpen;
    return *opener.opened;
  }
  FakePort& line() { return *opener.opened; }

 private:
  Platform MakePlatform() {
    Platform p;
    p.clock = &clock;
    p.screen = &screen;
    p.keyboard = &keyboard;
    p.waiter = &waiter;
    p.lineOpener = &opener;
    return p;
  }
};

}  // namespace tarnell
