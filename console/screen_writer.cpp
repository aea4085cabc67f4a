// The screen writer puts cells straight into the local screen's cell array:
// it never moves the cursor and knows nothing of the console window, so a
// status row or a window is drawn without disturbing the text output.
// Anything that would fall outside the 80 x 25 screen is clipped cell by
// cell, so a window placed near the edge loses its shadow instead of writing
// over unrelated cells.
#include "console/screen_writer.h"

#include <algorithm>
#include <utility>

namespace tarnell {
namespace {

bool OnScreen(int row, int col) {
  return row >= 1 && row <= Screen::kRows && col >= 1 && col <= Screen::kCols;
}

bool IsDecimal(char c) {
  return c >= '0' && c <= '9';
}

// Upper-case only: the status rows' notation never uses a-f.
int HexValue(char c) {
  if (IsDecimal(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void Put(Screen& screen, int row, int col, Cell cell) {
  if (OnScreen(row, col)) screen.At(row, col) = cell;
}

}  // namespace

void ScreenWriter::InitScreenWriter() {
  saved_.clear();
  codedAttr_ = 7;
}

void ScreenWriter::FillBox(int left, int top, int right, int bottom, uint8_t ch, uint8_t attr) {
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) Put(screen_, r, c, Cell{ch, attr});
}

void ScreenWriter::DrawFrame(int left, int top, int right, int bottom, uint8_t attr) {
  if (right < left || bottom < top) return;
  auto line = [&](int row, uint8_t leftCh, uint8_t rightCh) {
    for (int c = left; c <= right; ++c) {
      uint8_t ch = c == left ? leftCh : c == right ? rightCh : kFrameHorizontal;
      Put(screen_, row, c, Cell{ch, attr});
    }
  };
  line(top, kFrameTopLeft, kFrameTopRight);
  for (int r = top + 1; r < bottom; ++r) {
    Put(screen_, r, left, Cell{kFrameVertical, attr});
    Put(screen_, r, right, Cell{kFrameVertical, attr});
  }
  if (bottom > top) line(bottom, kFrameBottomLeft, kFrameBottomRight);
}

void ScreenWriter::DrawShadow(int left, int top, int right, int bottom) {
  auto darken = [&](int row, int col) {
    if (OnScreen(row, col)) screen_.At(row, col).attr = kShadowAttr;
  };
  for (int r = top + 1; r <= bottom + 1; ++r) {
    darken(r, right + 1);
    darken(r, right + 2);
  }
  for (int c = left + 2; c <= right + 2; ++c) darken(bottom + 1, c);
}

void ScreenWriter::WriteAt(std::string_view text, int row, int col, uint8_t attr) {
  for (char ch : text) Put(screen_, row, col++, Cell{static_cast<uint8_t>(ch), attr});
}

void ScreenWriter::WriteCodedAt(std::string_view text, int row, int col) {
  for (size_t i = 0; i < text.size(); ++i) {
    // "@" + background digit + foreground hex digit is a colour; anything
    // else after an "@" (including a cut-off code) is ordinary text.
    if (text[i] == '@' && i + 2 < text.size() && IsDecimal(text[i + 1]) &&
        HexValue(text[i + 2]) >= 0) {
      codedAttr_ = static_cast<uint8_t>((text[i + 1] - '0') << 4 | HexValue(text[i + 2]));
      i += 2;
      continue;
    }
    Put(screen_, row, col++, Cell{static_cast<uint8_t>(text[i]), codedAttr_});
  }
}

void ScreenWriter::SaveRegion(int left, int top, int width, int height) {
  SavedRegion region{{}, left, top, std::max(width, 0), std::max(height, 0)};
  region.cells.reserve(static_cast<size_t>(region.width) * region.height);
  const Screen& view = std::as_const(screen_);
  for (int r = top; r < top + region.height; ++r)
    for (int c = left; c < left + region.width; ++c)
      region.cells.push_back(OnScreen(r, c) ? view.At(r, c) : Cell{});
  saved_.push_back(std::move(region));
}

void ScreenWriter::RestoreRegion(bool redraw) {
  // Popping an empty stack is a caller's slip; doing nothing keeps the
  // screen intact.
  if (saved_.empty()) return;
  const SavedRegion& region = saved_.back();
  if (redraw) {
    size_t i = 0;
    for (int r = region.top; r < region.top + region.height; ++r)
      for (int c = region.left; c < region.left + region.width; ++c)
        Put(screen_, r, c, region.cells[i++]);
  }
  saved_.pop_back();
}

void ScreenWriter::OpenFramedWindow(int width, int height, int left, int top, uint8_t attr) {
  int right = left + width - 1;
  int bottom = top + height - 1;
  // The saved area covers the window and its shadow (two columns right, one
  // row below).
  SaveRegion(left, top, width + 2, height + 1);
  FillBox(left, top, right, bottom, ' ', attr);
  DrawFrame(left, top, right, bottom, attr);
  DrawShadow(left, top, right, bottom);
}

}  // namespace tarnell
