// The sysop's terminal, through ncurses: it shows the local screen's cells
// (code page 437 glyphs as Unicode, or as ASCII look-alikes where the
// locale's character set cannot show them; PC attributes as terminal
// colours) and
// reads the sysop's keys as PC key bytes (an extended key as 0 and its scan
// code). It works on a terminal it opens itself, usually /dev/tty, and never
// on stdin or stdout, which may be the caller's line. Its original settings
// are registered for the fatal-signal handler, so a crash does not leave the
// terminal raw.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "console/keyboard.h"
#include "console/presenter.h"

struct screen;  // ncurses' SCREEN

namespace tarnell {

class CursesTerminal final : public Presenter, public LocalKeyboard {
 public:
  // Null when the terminal cannot be opened or ncurses cannot drive it (not
  // a terminal, unknown TERM); the door then runs headless. setlocale must
  // have been called, so that glyphs are written in the terminal's encoding.
  static std::unique_ptr<CursesTerminal> Open(const std::string& ttyPath);
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  // Shows as much of the 80 x 25 screen as fits; on a smaller terminal the
  // last row says so, with the size the screen needs.
  void Present(const Screen& screen) override;
  // A line shown below the 25 rows when the terminal has room for it.
  void SetFooter(std::string text);
  void Suspend() override;
  void Resume() override;
  void Shutdown() override;

  bool KeyPressed() override;
  uint8_t ReadKey() override;
  int InputFd() const override { return fd_; }

 private:
  CursesTerminal(int fd, FILE* file, const termios& original);
  bool Start();
  void InitColours();
  void InitGlyphs();
  int ColourPair(uint8_t attr) const;
  int ColourPairOf(int fg, int bg, int foregrounds) const;
  unsigned Attributes(uint8_t attr) const;
  void ReadAvailableKeys();
  void AddKey(int code, bool isKeyCode);

  int fd_;
  FILE* file_;
  termios original_;
  ::screen* curses_ = nullptr;
  bool open_ = true;
  bool suspended_ = false;
  // Colours: 16 foregrounds as true bright colours, or 8 plus bold.
  bool colour_ = false, bright16_ = false;
  int pairBase_ = 1;
  int ctrlPgDnCode_ = -1;  // ncurses' code for the kNXT5 key, if known
  bool redraw_ = true;
  uint64_t shownVersion_ = 0;
  std::string footer_;
  std::array<wchar_t, 256> glyphs_{};  // what each code page 437 byte is drawn as
  std::deque<uint8_t> keys_;
};

}  // namespace tarnell
