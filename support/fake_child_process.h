// A child process for tests: nothing is started. The program "runs" on the
// fake clock for a scripted time (or until it is ended), does what onStart
// says at its start (write an archive, say), and answers SIGTERM after a
// scripted delay or not at all. Waiting moves the clock instead of sleeping.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "support/child_process.h"
#include "support/fake_clock.h"

namespace tarnell {

class FakeChildProcess final : public ChildProcess {
 public:
  explicit FakeChildProcess(FakeClock& clock) : clock_(clock) {}

  // --- the script ---
  int startResult = 0;      // what Start() returns; not 0: nothing runs
  int64_t runsForMs = 0;    // how long the program runs; -1: until ended
  int64_t termDelayMs = 0;  // how long it takes to end after SIGTERM; -1: ignores it
  int exitCode = 0;         // its exit code when it ends by itself
  std::function<void()> onStart;
  // Called on every wait with the time the wait will end at, so a test can
  // make things happen while the program runs.
  std::function<void(int64_t untilMs)> onWait;

  // --- what happened ---
  std::vector<ChildCommand> started;
  int terminates = 0;
  int kills = 0;
  int waits = 0;
  int64_t endedAtMs = -1;

  int Start(const ChildCommand& command) override {
    started.push_back(command);
    if (startResult != 0) return startResult;
    running_ = true;
    code_ = -1;
    endsAt_ = runsForMs < 0 ? -1 : clock_.MonotonicMs() + runsForMs;
    if (onStart) onStart();
    return 0;
  }
  bool Wait(int, int, int64_t timeoutMs) override {
    ++waits;
    if (!running_) return true;
    int64_t now = clock_.MonotonicMs();
    int64_t until = now + std::max<int64_t>(0, timeoutMs);
    if (onWait) onWait(until);
    if (endsAt_ >= 0 && endsAt_ <= until) {
      clock_.Advance(endsAt_ - now);
      End(signalled_ ? -1 : exitCode);
      return true;
    }
    clock_.Advance(until - now);
    return false;
  }
  void Terminate() override {
    ++terminates;
    if (!running_ || termDelayMs < 0) return;
    EndAt(clock_.MonotonicMs() + termDelayMs);
  }
  void Kill() override {
    ++kills;
    if (!running_) return;
    EndAt(clock_.MonotonicMs());
  }
  bool Running() const override { return running_; }
  int ExitCode() const override { return code_; }

 private:
  void EndAt(int64_t at) {
    signalled_ = true;
    if (endsAt_ < 0 || at < endsAt_) endsAt_ = at;
  }
  void End(int code) {
    running_ = false;
    code_ = code;
    endedAtMs = clock_.MonotonicMs();
  }
  FakeClock& clock_;
  bool running_ = false;
  bool signalled_ = false;
  int64_t endsAt_ = -1;
  int code_ = -1;
};

}  // namespace tarnell
