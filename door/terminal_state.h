// TerminalState: the door library's flags that every output and input
// routine consults, and the guards that hold a flag for a piece of work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarnell {

// The result of the last file display.
enum class DisplayResult : uint8_t { kShown, kMissing };

struct TerminalState {
  bool ansiEnabled = true;
  bool localMode = false;
  // Output that a waiting key must not cut short: a prompt and the wait for
  // its answer, or a display that reads its own keys. Held by PromptScope.
  bool promptActive = false;
  bool outputStopped = false;
  DisplayResult displayMissing = DisplayResult::kShown;
  uint8_t promptColumn = 1;
  bool infoScreenShown = false;
  // Letters come back from GetKey in upper case; off while InputLine runs.
  bool upcaseKeys = true;
  std::string programName;  // up to 255
  std::string versionText;  // up to 10
  std::function<void()> infoScreenHook;
  bool autoLogoff = false;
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
