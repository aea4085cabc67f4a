// The sysop's local terminal, chosen once it is known which device the
// caller's line is: the controlling terminal (/dev/tty) unless that is the
// very device that is the line, in which case the door runs headless (the
// local screen is kept all the same, and the sysop-only lines are in the
// sysop's record, door/sysop_record.h).
// Until the choice is made nothing at all is written to any terminal, so the
// caller never receives anything meant for the local screen, not even when
// the door ends before the line is opened.
#pragma once

#include <functional>
#include <memory>

#include "console/keyboard.h"
#include "console/presenter.h"

namespace tarnell {

class CursesTerminal;

class LocalTerminal final : public Presenter, public LocalKeyboard {
 public:
  // lineFd: the descriptor of the caller's line, -1 when there is none (a
  // local call), or kLineUnknown while that is not known yet. Asked at each
  // use until it is known; until then nothing is drawn and no key is read.
  static constexpr int kLineUnknown = -2;
  // Returned instead of a line: the BBS asked for no local display, so the
  // door runs headless whatever terminal it has.
  static constexpr int kNoLocalDisplay = -3;
  explicit LocalTerminal(std::function<int()> lineFd);
  ~LocalTerminal() override;

  bool Headless() { return Choose() == nullptr; }
  bool Watched() override { return !Headless(); }

  void Present(const Screen& screen) override;
  void Suspend() override;
  void Resume() override;
  void Shutdown() override;
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  int InputFd() const override;

 private:
  CursesTerminal* Choose();
  std::function<int()> lineFd_;
  bool chosen_ = false;
  std::unique_ptr<CursesTerminal> terminal_;
};

}  // namespace tarnell
