// A terminal screen for tests, kept by libvterm: bytes go in through Feed(),
// and the test reads back the characters, colours and cursor as a terminal
// program would show them.
//
// Two encodings: kUtf8 for a modern terminal (the sysop's local terminal,
// drawn by ncurses), kCp437 for a BBS caller's terminal, which shows every
// byte from 80h up as its PC glyph. For kCp437 those bytes are turned into
// the matching Unicode characters before libvterm sees them, so 8-bit bytes
// are never taken for C1 controls (9Bh is a cent sign, not CSI), and Text()
// gives the glyphs as UTF-8 ("\u2554" for C9h).
//
// Rows and columns are 1-based everywhere. Queries the program sends (such as
// the cursor position report ESC [6n) are answered by libvterm; the answers
// collect until TakeReplies(), and whoever feeds the screen writes them back
// to the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace qtest {

enum class Encoding { kUtf8, kCp437 };
enum class Trim { kKeep, kRight };

// One cell. Colours are palette indexes: 0-7 the ANSI colours (black, red,
// green, yellow, blue, magenta, cyan, white), 8-15 their bright forms, up to
// 255 for 256-colour sequences; kDefaultColour for the terminal's default
// colour, kOtherColour for a true-colour value outside the 16-colour palette.
// libvterm keeps ESC[1;33m as colour 3 with bold set (it does not turn bold
// into a bright index); BrightFg() folds the two together as a PC does.
struct Cell {
  static constexpr int kDefaultColour = -1;
  static constexpr int kOtherColour = -2;
  std::string text;  // UTF-8; " " for an empty cell
  int fg = kDefaultColour;
  int bg = kDefaultColour;
  bool bold = false;
  bool underline = false;
  bool blink = false;
  bool reverse = false;
  // fg + 8 for a bold colour 0-7, else fg.
  int BrightFg() const { return bold && fg >= 0 && fg < 8 ? fg + 8 : fg; }
};

struct Pos {
  int row = 0;
  int col = 0;
  bool operator==(const Pos&) const = default;
};

class VtermScreen {
 public:
  explicit VtermScreen(int rows = 25, int cols = 80, Encoding encoding = Encoding::kUtf8);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes);
  // Bytes libvterm wants to send back (answers to DSR, DA, ...), cleared.
  std::string TakeReplies();

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // len cells from (row, col), cut at the right margin; an out-of-range
  // position gives "".
  std::string Text(int row, int col, int len, Trim trim = Trim::kKeep) const;
  std::string RowText(int row, Trim trim = Trim::kRight) const;
  // The first place the text starts on one row (texts do not match across
  // rows), searching from the top.
  std::optional<Pos> Find(std::string_view text) const;
  bool Contains(std::string_view text) const { return Find(text).has_value(); }
  // A default cell for an out-of-range position.
  Cell CellAt(int row, int col) const;

  int CursorRow() const;
  int CursorCol() const;

  // Every row (trailing blanks trimmed) with its number, and the cursor: for
  // failure messages.
  std::string Dump() const;

 private:
  // The cell's characters as UTF-8 (0-based position): " " when empty, ""
  // for the right half of a double-width character.
  std::string CellChars(int row0, int col0) const;

  int rows_;
  int cols_;
  Encoding encoding_;
  VTerm* vt_;
  VTermScreen* screen_;
  std::string replies_;
};

}  // namespace qtest
