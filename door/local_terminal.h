// The sysop's local terminal, chosen once it is known which device the
// caller's line is: the controlling terminal (/dev/tty) unless that is the
// very device that is the line, in which case the door runs headless (the
// local screen is kept all the same, and the sysop-only lines are in the
// sysop's record, door/sysop_record.h).
// Until the choice is made nothing at all is written to any terminal, so the
// caller never receives anything meant for the local screen, not even when
// the door ends before the line is opened.
//
// Standard error is chosen the same way: it is the sysop's (for the last
// words) unless it is the caller's line, or the line it is to be.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "console/keyboard.h"
#include "console/presenter.h"
#include "door/door.h"

namespace tarnell {

// What the two choices know of the caller's line, as it stands.
struct LineFacts {
  LineState state = LineState::kUnknown;
  bool localDisplay = true;  // the drop file does not ask for the door to run headless
  int openFd = -1;           // the line's descriptor once it is open
  int handedSocket = -1;     // the socket the drop file hands over, when it is the line
  bool namedDevice = false;  // TARNELL_LINE names the line's device
};

// The line for LocalTerminal to choose by: kLineUnknown while the call
// record is not read, kNoLocalDisplay when the BBS asked for none, the open
// line's descriptor, -1 for no line of the door's terminal (a local call, a
// handed-over socket, the device TARNELL_LINE names), else 0: before it is
// open (or when it could not be), the line is standard input, which may be
// the door's terminal.
int SysopTerminalLine(const LineFacts& line);

// Whether standard error (or the descriptor given) is the caller's line: the
// open line, the handed-over socket, or else the line the door would open
// (door/last_words.h's IsCallersLine); never in a local call. Once the line
// is open the answer is kept, since the line's descriptor may be gone by the
// time the last words are written.
class StderrUse {
 public:
  explicit StderrUse(int fd = 2) : fd_(fd) {}
  bool IsCallersLine(const LineFacts& line);

 private:
  int fd_;
  std::optional<bool> kept_;
};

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
