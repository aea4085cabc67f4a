// TerminalState: the door library's flags that every output and input
// routine consults.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarnell {

struct TerminalState {
  bool ansiEnabled = true;
  bool localMode = false;
  bool promptActive = false;
  bool outputStopped = false;
  uint8_t displayMissing = 0;  // 0 shown, 100 not found
  uint8_t promptColumn = 1;
  bool infoScreenShown = false;
  bool upcaseKeys = true;
  std::string programName;  // up to 255
  std::string versionText;  // up to 10
  std::function<void()> infoScreenHook;
  bool autoLogoff = false;
  bool desqviewPresent = false;
};

}  // namespace tarnell
