// TerminalState: the state of the two terminals that every output and input
// routine consults (colour, local mode, a prompt, stopped output, the info
// screen, the answer field's column), Flow, the answer the output gives about
// stopped output, and the guards that hold a flag for a piece of work.
#pragma once

#include <cstdint>

namespace tarnell {

// Whether output goes on, or a key (or Stop at a pause inside a text) has cut
// it short: plain text is then dropped until the next key read. The send
// routines and the displays hand it back to their callers.
enum class Flow : uint8_t { kGoesOn, kCutShort };

struct TerminalState {
  bool ansiEnabled = true;
  bool localMode = false;
  // Output that a waiting key must not cut short: a prompt and the wait for
  // its answer, or a display that reads its own keys. Held by PromptScope.
  bool promptActive = false;
  // Owned by the output routines (door/output.h): the key check during output
  // and the pause's Stop set it, the key read clears it (door/input.h); every
  // other reader is given a Flow.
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
