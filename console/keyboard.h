// The sysop's local keyboard, read as PC keys: an ordinary key is its
// character; an extended key reads as 0 and then its scan code.
#pragma once

#include <cstdint>
#include <deque>

namespace tarnell {

// Scan codes of the extended keys the door knows.
enum ScanCode : uint8_t {
  kScanF6 = 0x40,
  kScanF7 = 0x41,
  kScanF8 = 0x42,
  kScanF9 = 0x43,
  kScanF10 = 0x44,
  kScanLeft = 0x4B,
  kScanRight = 0x4D,
  kScanDel = 0x53,
  kScanCtrlPgDn = 0x76,
};

class LocalKeyboard {
 public:
  virtual ~LocalKeyboard() = default;
  virtual bool KeyPressed() = 0;
  // The next key byte; 0 when none waits (callers test KeyPressed first).
  virtual uint8_t ReadKey() = 0;
  // A descriptor that becomes readable when a key may be waiting, or -1.
  virtual int InputFd() const { return -1; }
};

// The keyboard of a door that runs headless: nobody is there.
class NoKeyboard final : public LocalKeyboard {
 public:
  bool KeyPressed() override { return false; }
  uint8_t ReadKey() override { return 0; }
};

}  // namespace tarnell
