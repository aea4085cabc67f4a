// TerminalState: the state of the two terminals that every output and input
// routine consults (colour, local mode, a prompt, stopped output, the info
// screen, the answer field's column, the case of keys), and the guards that
// hold a flag for a piece of work.
#pragma once

#include <cstdint>

namespace tarnell {

struct TerminalState {
  bool ansiEnabled = true;
  bool localMode = false;
  // Output that a waiting key must not cut short: a prompt and the wait for
  // its answer, or a display that reads its own keys. Held by PromptScope.
  bool promptActive = false;
  bool outputStopped = false;
  uint8_t promptColumn = 1;
  bool infoScreenShown = false;
};

// Sets a flag for the length of a scope and puts its former value back on
// every way out, the end of the door's unwinding included.
class ScopedFlag {
 public:
  ScopedFlag(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~ScopedFlag() { flag_ = saved_; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

// promptActive for a prompt's text and the wait for its answer. Nested
// scopes (a pause prompt inside a paged display) leave the outer one's flag
// standing.
class PromptScope : public ScopedFlag {
 public:
  explicit PromptScope(TerminalState& t) : ScopedFlag(t.promptActive, true) {}
};

}  // namespace tarnell
