// The screen writer: boxes, frames with a shadow, text at a row and column in
// a given colour or in its own compact colour notation, and a stack of saved
// screen areas, all written straight into the local screen's cells, outside
// the console window (so scrolling never disturbs them and the caller never
// sees them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace tarnell {

// CP437 frame characters: double horizontal lines, single vertical lines.
constexpr uint8_t kFrameTopLeft = 0xD5, kFrameHorizontal = 0xCD, kFrameTopRight = 0xB8,
                  kFrameVertical = 0xB3, kFrameBottomLeft = 0xD4, kFrameBottomRight = 0xBE;
constexpr uint8_t kShadowAttr = 0x08;

class ScreenWriter {
 public:
  explicit ScreenWriter(Screen& screen) : screen_(screen) {}

  // Empties the saved-area stack; the coded-write attribute becomes 7.
  void InitScreenWriter();

  void FillBox(int left, int top, int right, int bottom, uint8_t ch, uint8_t attr);
  void DrawFrame(int left, int top, int right, int bottom, uint8_t attr);
  void DrawShadow(int left, int top, int right, int bottom);
  void WriteAt(std::string_view text, int row, int col, uint8_t attr);
  // "@" + decimal digit X + hex digit Y sets the attribute XYh (no closing "@");
  // the attribute in force at the end stays for the next call.
  void WriteCodedAt(std::string_view text, int row, int col);
  void SaveRegion(int left, int top, int width, int height);
  // Pops the newest saved area; with redraw its cells go back first.
  void RestoreRegion(bool redraw);
  void OpenFramedWindow(int width, int height, int left, int top, uint8_t attr);

  size_t SavedCount() const { return saved_.size(); }
  uint8_t CodedAttr() const { return codedAttr_; }
  Screen& screen() { return screen_; }

 private:
  struct SavedRegion {
    std::vector<Cell> cells;  // row by row
    int left, top, width, height;
  };
  Screen& screen_;
  uint8_t codedAttr_ = 7;
  std::vector<SavedRegion> saved_;
};

}  // namespace tarnell
