// The sysop's local screen: 80 x 25 cells of character and attribute, the
// door's "video memory". Everything local works on it: the console window in
// which the caller's text scrolls (with its cursor and text attribute), the
// screen writer's boxes and status rows, and the local ANSI interpreter. A
// presenter shows it on the local terminal; tests read the cells directly.
// Coordinates are 1-based screen columns and rows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnell {

struct Cell {
  uint8_t ch = ' ';  // code page 437
  uint8_t attr = 7;  // PC attribute: low nibble foreground, high nibble background
  bool operator==(const Cell&) const = default;
};

struct TextWindow {
  int left = 1, top = 1, right = 80, bottom = 25;
};

class Screen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  Screen();

  // --- direct cell access (the screen writer) ---
  Cell& At(int row, int col);
  const Cell& At(int row, int col) const;
  using CellArray = std::array<Cell, kCols * kRows>;
  // Every cell, row by row: a copy is a snapshot of the screen.
  const CellArray& Cells() const { return cells_; }
  // The characters of a row from col, len cells (for tests and logs).
  std::string RowText(int row, int col = 1, int len = kCols) const;

  // --- the console window ---
  void SetWindow(int left, int top, int right, int bottom);
  const TextWindow& Window() const { return window_; }
  void SetAttr(uint8_t attr) { attr_ = attr; }
  uint8_t Attr() const { return attr_; }
  // Cursor, in screen coordinates; kept inside the window.
  void GotoXY(int col, int row);
  int CursorCol() const { return col_; }
  int CursorRow() const { return row_; }
  // Clears the window in the current attribute; cursor to its top left.
  void ClearWindow();
  // Clears from the cursor to the window's right edge.
  void ClearToEol();
  // Writes text at the cursor as a console does: CR to the window's left
  // edge, LF one row down (scrolling the window at its bottom), BS one column
  // left without erasing, BEL rings; other bytes are put in the current
  // attribute, wrapping at the window's right edge.
  void Write(std::string_view text);
  void PutGlyph(uint8_t ch);  // one cell, no control interpretation
  void ScrollUp();

  // --- cursor shape ---
  enum class CursorShape { kHidden, kNormal, kInsert };
  void SetCursorShape(CursorShape s) {
    shape_ = s;
    Touch();
  }
  CursorShape Shape() const { return shape_; }

  // A bell was rung (the presenter plays it and clears the count). Playing
  // a bell does not change what the screen shows, so a presenter holding a
  // const screen may take the count.
  mutable int pendingBells = 0;
  int TakeBells() const {
    int n = pendingBells;
    pendingBells = 0;
    return n;
  }

  // Bumped on every change, so a presenter can tell whether to redraw.
  uint64_t Version() const { return version_; }
  void Touch() { ++version_; }

 private:
  CellArray cells_;
  TextWindow window_;
  uint8_t attr_ = 7;
  int col_ = 1, row_ = 1;
  CursorShape shape_ = CursorShape::kNormal;
  uint64_t version_ = 0;
};

}  // namespace tarnell
