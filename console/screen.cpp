/*
 * Keeps the cell grid, the window and the cursor in step. Write() acts on control bytes and passes
 * the rest to PutGlyph(); both call ScrollUp() at the window's bottom. After construction, cells
 * are stored through the non-const At(), whose version bump tells a presenter to redraw.
 */
#include "console/screen.h"

#include <algorithm>

namespace tarnell {

Screen::Screen() {
  cells_.fill(Cell{});
}

Cell& Screen::At(int row, int col) {
  // Positions off the screen land on the nearest edge cell: At(0, 81) is row 1, column 80, index
  // 79.
  row = std::clamp(row, 1, kRows);
  col = std::clamp(col, 1, kCols);
  ++version_;
  return cells_[(row - 1) * kCols + (col - 1)];
}

const Cell& Screen::At(int row, int col) const {
  row = std::clamp(row, 1, kRows);
  col = std::clamp(col, 1, kCols);
  return cells_[(row - 1) * kCols + (col - 1)];
}

std::string Screen::RowText(int row, int col, int len) const {
  std::string s;
  for (int c = col; c < col + len && c <= kCols; ++c) s.push_back(static_cast<char>(At(row, c).ch));
  return s;
}

void Screen::SetWindow(int left, int top, int right, int bottom) {
  left = std::clamp(left, 1, kCols);
  // Clamping against the already clamped left keeps the window at least one column wide: 90 and 5
  // become 80 and 80.
  right = std::clamp(right, left, kCols);
  top = std::clamp(top, 1, kRows);
  bottom = std::clamp(bottom, top, kRows);
  window_ = TextWindow{left, top, right, bottom};
  GotoXY(left, top);
}

void Screen::GotoXY(int col, int row) {
  col_ = std::clamp(col, window_.left, window_.right);
  row_ = std::clamp(row, window_.top, window_.bottom);
  ++version_;
}

void Screen::ClearWindow() {
  for (int r = window_.top; r <= window_.bottom; ++r)
    for (int c = window_.left; c <= window_.right; ++c) At(r, c) = Cell{' ', attr_};
  GotoXY(window_.left, window_.top);
}

void Screen::ClearToEol() {
  for (int c = col_; c <= window_.right; ++c) At(row_, c) = Cell{' ', attr_};
}

void Screen::ScrollUp() {
  // Going top down reads each row before it is overwritten.
  for (int r = window_.top; r < window_.bottom; ++r)
    for (int c = window_.left; c <= window_.right; ++c) At(r, c) = At(r + 1, c);
  for (int c = window_.left; c <= window_.right; ++c) At(window_.bottom, c) = Cell{' ', attr_};
}

void Screen::PutGlyph(uint8_t ch) {
  At(row_, col_) = Cell{ch, attr_};
  if (col_ < window_.right) {
    ++col_;
    return;
  }
  // The wrap comes as soon as the last column is filled, so a glyph in the window's bottom right
  // cell scrolls at once.
  col_ = window_.left;
  if (row_ < window_.bottom)
    ++row_;
  else
    ScrollUp();
}

void Screen::Write(std::string_view text) {
  for (char raw : text) {
    auto ch = static_cast<uint8_t>(raw);
    switch (ch) {
      case '\r':
        col_ = window_.left;
        break;
      case '\n':
        if (row_ < window_.bottom)
          ++row_;
        else
          ScrollUp();
        break;
      case 8:
        if (col_ > window_.left) --col_;
        break;
      case 7:
        ++pendingBells;
        break;
      default:
        PutGlyph(ch);
    }
  }
  // CR and BS move the cursor without touching a cell, so the version is bumped here.
  ++version_;
}

}  // namespace tarnell
