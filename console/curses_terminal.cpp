// The sysop's terminal through ncurses. Present() copies the local screen's
// cells into stdscr a row at a time (ncurses works out the least output) and
// only when the screen changed; keys are read without blocking and turned
// into PC key bytes, queued so that KeyPressed() can look ahead.
#include "console/curses_terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cwchar>

#include <algorithm>
#include <array>
#include <string>

#include "console/cp437.h"
#include "console/screen.h"
#include "support/signals.h"

// Last: curses' macros must not meet the headers above. The wide-character
// interface (cchar_t) is needed for the glyphs.
#define NCURSES_WIDECHAR 1
#include <curses.h>

// ncurses keeps a few small blocks for the life of the process (the screen
// set up before newterm, the tree behind its colour pairs) and frees them
// only in its leak-checking builds; the leak checker of a sanitizer build is
// told so here, where every program that uses the terminal links it. With
// the checker's quick stack walk the tree's blocks show only tsearch, which
// nothing else in the door uses.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libtinfo.so\nleak:libncursesw.so\nleak:tsearch\n";
}
// Those blocks are expected, so the checker does not list them at exit
// either: the list would come after the door's last words on the terminal.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

namespace tarnell {
namespace {

// Written before the settings go back when the process dies of a signal:
// plain colours, a visible cursor, the normal screen.
constexpr const char* kFatalResetText = "\x1b[0m\x1b[?25h\x1b[?1049l";

// PC colour bits are blue 1, green 2, red 4; curses numbers them the ANSI way.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Without this the Escape key would hold the key loop for a second.
constexpr int kEscapeDelayMs = 50;

}  // namespace

std::unique_ptr<CursesTerminal> CursesTerminal::Open(const std::string& ttyPath) {
  int fd = open(ttyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios original{};
  if (!isatty(fd) || tcgetattr(fd, &original) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "r+");
  if (!file) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<CursesTerminal> terminal(new CursesTerminal(fd, file, original));
  if (!terminal->Start()) return nullptr;  // the destructor puts everything back
  return terminal;
}

CursesTerminal::CursesTerminal(int fd, FILE* file, const termios& original)
    : fd_(fd), file_(file), original_(original) {
  RegisterTerminalRestore(fd_, original_, kFatalResetText);
}

CursesTerminal::~CursesTerminal() {
  Shutdown();
}

bool CursesTerminal::Start() {
  curses_ = newterm(nullptr, file_, file_);
  if (!curses_) return false;
  set_term(curses_);
  raw();  // the sysop's Ctrl-C and Ctrl-S are keys, not signals or flow control
  noecho();
  nonl();  // Enter reads as CR, as on the PC
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscapeDelayMs);

  // Cursor keys arrive in either mode, whatever the terminal was told.
  for (const char* seq : {"\x1b[D", "\x1bOD"})
    if (key_defined(seq) == 0) define_key(seq, KEY_LEFT);
  for (const char* seq : {"\x1b[C", "\x1bOC"})
    if (key_defined(seq) == 0) define_key(seq, KEY_RIGHT);
  // Ctrl+PgDn has no standard key code; terminfo's extended name for it is
  // kNXT5, and ncurses gives it a code of its own.
  char* nxt5 = tigetstr("kNXT5");
  if (nxt5 && nxt5 != reinterpret_cast<char*>(-1)) {
    int code = key_defined(nxt5);
    if (code > 0) ctrlPgDnCode_ = code;
  }
  InitColours();
  InitGlyphs();
  return true;
}

// Under LANG=C (or a single-byte locale) ncurses cannot write the box lines
// and blocks and shows blanks; what the locale cannot encode is drawn as its
// ASCII look-alike instead.
void CursesTerminal::InitGlyphs() {
  for (int ch = 0; ch < 256; ++ch) {
    auto u = static_cast<wchar_t>(Cp437ToUnicode(static_cast<uint8_t>(ch)));
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    bool encodable = u < 0x80 || std::wcrtomb(bytes, u, &state) != static_cast<size_t>(-1);
    glyphs_[static_cast<size_t>(ch)] =
        encodable ? u : static_cast<wchar_t>(Cp437ToAscii(static_cast<uint8_t>(ch)));
  }
}

void CursesTerminal::InitColours() {
  if (!has_colors() || start_color() != OK) return;
  bright16_ = COLORS >= 16 && COLOR_PAIRS >= 16 * 8;
  int foregrounds = bright16_ ? 16 : 8;
  int needed = foregrounds * 8;
  if (COLORS < 8 || COLOR_PAIRS < needed) return;
  // Pair 0 is the terminal's own colours and cannot be set. When the
  // terminal has exactly one pair per combination (the Linux console has
  // 64), pair 0 stands for light grey on black, which is what such a
  // terminal's default is; otherwise every combination gets a pair of its own.
  pairBase_ = COLOR_PAIRS > needed ? 1 : 0;
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < foregrounds; ++fg) {
      int pair = ColourPairOf(fg, bg, foregrounds);
      if (pair == 0) continue;
      init_pair(static_cast<short>(pair), static_cast<short>(kPcToCurses[fg & 7] + (fg & 8)),
                kPcToCurses[bg]);
    }
  colour_ = true;
}

// fg ^ 7 puts light grey (7) on black first, so that it is pair 0 when
// pairBase_ is 0.
int CursesTerminal::ColourPairOf(int fg, int bg, int foregrounds) const {
  return pairBase_ + bg * foregrounds + (fg ^ 7);
}

int CursesTerminal::ColourPair(uint8_t attr) const {
  if (!colour_) return 0;
  int fg = bright16_ ? attr & 15 : attr & 7;
  return ColourPairOf(fg, (attr >> 4) & 7, bright16_ ? 16 : 8);
}

unsigned CursesTerminal::Attributes(uint8_t attr) const {
  unsigned a = A_NORMAL;
  if ((attr & 8) && !bright16_) a |= A_BOLD;
  if (!colour_ && (attr & 0x70)) a |= A_REVERSE;
  if (attr & 0x80) a |= A_BLINK;
  return a;
}

void CursesTerminal::Present(const Screen& screen) {
  if (!open_ || suspended_) return;
  set_term(curses_);
  if (redraw_ || screen.Version() != shownVersion_) {
    // A terminal too small for the screen keeps its last row for saying so.
    bool small = LINES < Screen::kRows || COLS < Screen::kCols;
    int rows = std::min(Screen::kRows, small ? LINES - 1 : LINES);
    int cols = std::min(Screen::kCols, COLS);
    std::array<cchar_t, Screen::kCols> line{};
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const Cell& cell = screen.At(r + 1, c + 1);
        wchar_t glyph[2] = {glyphs_[cell.ch], L'\0'};
        setcchar(&line[c], glyph, Attributes(cell.attr), static_cast<short>(ColourPair(cell.attr)),
                 nullptr);
      }
      mvadd_wchnstr(r, 0, line.data(), cols);
    }
    if (small && LINES > 0) {
      std::string note = "This terminal is " + std::to_string(COLS) + " x " +
                         std::to_string(LINES) + "; the door's screen needs " +
                         std::to_string(Screen::kCols) + " x " + std::to_string(Screen::kRows) +
                         ".";
      move(LINES - 1, 0);
      clrtoeol();
      attrset(A_REVERSE);
      addnstr(note.c_str(), std::min(static_cast<int>(note.size()), COLS));
      attrset(A_NORMAL);
    }
    if (LINES > Screen::kRows && !footer_.empty()) {
      move(Screen::kRows, 0);
      clrtoeol();
      attrset(A_REVERSE);
      addnstr(footer_.c_str(), static_cast<int>(footer_.size()));
      attrset(A_NORMAL);
    }
    int row = screen.CursorRow() - 1, col = screen.CursorCol() - 1;
    bool shown = screen.Shape() != Screen::CursorShape::kHidden && row < rows && col < COLS;
    curs_set(!shown ? 0 : screen.Shape() == Screen::CursorShape::kInsert ? 2 : 1);
    if (shown) move(row, col);
    if (redraw_) clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    shownVersion_ = screen.Version();
    redraw_ = false;
  }
  if (screen.TakeBells() > 0) beep();
  doupdate();
}

void CursesTerminal::SetFooter(std::string text) {
  if (text == footer_) return;
  footer_ = std::move(text);
  redraw_ = true;
}

void CursesTerminal::Suspend() {
  if (!open_ || suspended_) return;
  set_term(curses_);
  def_prog_mode();
  endwin();
  suspended_ = true;
}

void CursesTerminal::Resume() {
  if (!open_ || !suspended_) return;
  set_term(curses_);
  reset_prog_mode();
  suspended_ = false;
  // The child may have drawn anything: repaint all of it.
  clearok(curscr, TRUE);
  wrefresh(stdscr);
}

void CursesTerminal::Shutdown() {
  if (!open_) return;
  open_ = false;
  if (curses_) {
    set_term(curses_);
    if (!suspended_) {
      curs_set(1);
      endwin();
    }
    delscreen(curses_);
    curses_ = nullptr;
  }
  // ncurses puts back what it saw at start, which is what we saw; setting
  // our copy again makes sure of it.
  tcsetattr(fd_, TCSANOW, &original_);
  UnregisterTerminalRestore(fd_);
  fclose(file_);  // closes fd_
  file_ = nullptr;
  fd_ = -1;
  keys_.clear();
}

bool CursesTerminal::KeyPressed() {
  if (keys_.empty()) ReadAvailableKeys();
  return !keys_.empty();
}

uint8_t CursesTerminal::ReadKey() {
  if (!KeyPressed()) return 0;
  uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

void CursesTerminal::ReadAvailableKeys() {
  // While a child program has the terminal its keys are its own; reading
  // would also take ncurses back into its mode.
  if (!open_ || suspended_) return;
  set_term(curses_);
  wint_t ch;
  int result;
  while ((result = get_wch(&ch)) != ERR) AddKey(static_cast<int>(ch), result == KEY_CODE_YES);
}

void CursesTerminal::AddKey(int code, bool isKeyCode) {
  auto extended = [this](uint8_t scan) {
    keys_.push_back(0);
    keys_.push_back(scan);
  };
  if (!isKeyCode) {
    if (code == 127) {
      keys_.push_back(8);  // terminals send DEL for Backspace; the PC sends BS
    } else {
      int pc = UnicodeToCp437(static_cast<char32_t>(code));
      if (pc >= 0) keys_.push_back(static_cast<uint8_t>(pc));
    }
    return;
  }
  if (code >= KEY_F(6) && code <= KEY_F(10)) {
    extended(static_cast<uint8_t>(kScanF6 + (code - KEY_F(6))));
    return;
  }
  switch (code) {
    case KEY_BACKSPACE:
      keys_.push_back(8);
      break;
    case KEY_ENTER:
      keys_.push_back(13);
      break;
    case KEY_LEFT:
      extended(kScanLeft);
      break;
    case KEY_RIGHT:
      extended(kScanRight);
      break;
    case KEY_DC:
      extended(kScanDel);
      break;
    case KEY_RESIZE:
      redraw_ = true;
      break;
    default:
      if (code == ctrlPgDnCode_) extended(kScanCtrlPgDn);
      break;  // other function keys mean nothing to the door
  }
}

}  // namespace tarnell
