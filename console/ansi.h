// The local ANSI interpreter: draws the ECMA-48 sequences that BBS screens use
// onto the local screen, the way the caller's terminal draws them. Its parser
// state lasts across calls, so a sequence split between two writes still works.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace tarnell {

class AnsiInterpreter {
 public:
  explicit AnsiInterpreter(Screen& screen) : screen_(screen) {}

  // Acts on `text`: cursor up/down/right/left/position (A B C D H f), erase in
  // display and line (J K), colours and attributes (m: 0 1 5 7 8 30-37 40-47),
  // save and restore the cursor (s u), the cursor-position report (6n, whose
  // answer goes to `reply`); BEL rings, form feed clears the window, other
  // bytes are written as a console writes them.
  void AnsiWrite(std::string_view text, const std::function<void(std::string_view)>& reply = {});

 private:
  Screen& screen_;
  enum class State { kText, kEscape, kCsi, kEscapeIntermediate } state_ = State::kText;
  std::string params_;
  int savedCol_ = 1, savedRow_ = 1;
  bool bold_ = false, blink_ = false, reverse_ = false, concealed_ = false;
  uint8_t fg_ = 7, bg_ = 0;
  void Sgr();
  void Csi(char final);

  // A parameter string longer than any real sequence is not kept growing;
  // the sequence is swallowed instead.
  static constexpr size_t kMaxParams = 32;
  bool paramsOverflow_ = false;
  // The attribute this interpreter last set; when someone else (the @-code
  // writer) changed the screen's attribute since, SGR starts from that one.
  int lastAttr_ = -1;
  const std::function<void(std::string_view)>* reply_ = nullptr;
  void Control(uint8_t ch);
  void Escape(uint8_t ch);
  void CsiByte(uint8_t ch);
  void EraseDisplay(int mode);
  void EraseLine(int mode);
  void ComposeAttr();
};

}  // namespace tarnell
