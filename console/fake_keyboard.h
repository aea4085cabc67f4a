// A local keyboard for tests: keys are scripted with the time they are pressed.
#pragma once

#include <algorithm>
#include <deque>
#include <string_view>

#include "console/keyboard.h"
#include "support/fake_clock.h"

namespace tarnell {

// Holds scripted key bytes in a queue ordered by due time and hands over the front one once the
// fake clock has reached it, so keys arrive as the clock's time moves on.
class FakeKeyboard final : public LocalKeyboard {
 public:
  explicit FakeKeyboard(FakeClock& clock) : clock_(clock) {}

  void Type(std::string_view keys, int64_t atMs = -1) {
    for (char c : keys) Add(static_cast<uint8_t>(c), atMs);
  }
  void PressExtended(uint8_t scan, int64_t atMs = -1) {
    Add(0, atMs);
    Add(scan, atMs);
  }
  int64_t NextEventMs() const { return keys_.empty() ? -1 : keys_.front().at; }

  bool KeyPressed() override { return !keys_.empty() && keys_.front().at <= clock_.MonotonicMs(); }
  uint8_t ReadKey() override {
    if (!KeyPressed()) return 0;
    uint8_t k = keys_.front().key;
    keys_.pop_front();
    return k;
  }

 private:
  struct Key {
    int64_t at;
    uint8_t key;
  };
  void Add(uint8_t k, int64_t atMs) {
    int64_t at = atMs < 0 ? clock_.MonotonicMs() : atMs;
    keys_.push_back({at, k});
    // The stable sort keeps bytes with equal times in the order they were added, so an extended
    // key's 0 stays directly ahead of its scan code.
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const Key& a, const Key& b) { return a.at < b.at; });
  }
  FakeClock& clock_;
  std::deque<Key> keys_;
};

}  // namespace tarnell
