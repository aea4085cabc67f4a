// The screen writer on the local screen's cells: boxes, frames, shadows,
// coded text and the stack of saved areas.
#include "console/screen_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnell {
namespace {

class ScreenWriterTest : public ::testing::Test {
 protected:
  // A screen with something in every cell, so that saving and restoring
  // can be told from blanking.
  void SetUp() override {
    for (int r = 1; r <= Screen::kRows; ++r)
      for (int c = 1; c <= Screen::kCols; ++c)
        screen.At(r, c) = Cell{static_cast<uint8_t>('A' + (r + c) % 26), static_cast<uint8_t>(r)};
    writer.FillBox(1, 24, 80, 25, ' ', 0x1E);
    writer.WriteCodedAt("@1F User: @1EJohn Doe", 24, 1);
    screen.SetWindow(1, 1, 80, 23);
    screen.GotoXY(7, 9);
  }
  std::string Chars(int row, int col, int len) const { return screen.RowText(row, col, len); }
  Screen screen;
  ScreenWriter writer{screen};
};

TEST_F(ScreenWriterTest, CodedTextSetsColoursAndKeepsTheLastOne) {
  EXPECT_EQ(Chars(24, 1, 16), " User: John Doe ");
  EXPECT_EQ(screen.At(24, 1).attr, 0x1F);
  EXPECT_EQ(screen.At(24, 7).attr, 0x1F) << "the blank after the colon";
  EXPECT_EQ(screen.At(24, 8).attr, 0x1E);
  EXPECT_EQ(screen.At(24, 15).attr, 0x1E);
  // The next call without a leading code goes on in yellow on blue.
  writer.WriteCodedAt("Sec", 25, 2);
  EXPECT_EQ(Chars(25, 2, 3), "Sec");
  EXPECT_EQ(screen.At(25, 2).attr, 0x1E);
  EXPECT_EQ(writer.CodedAttr(), 0x1E);
}

TEST_F(ScreenWriterTest, CodedTextCornerCases) {
  struct Case {
    const char* text;
    const char* shown;
    uint8_t lastAttr;  // of the last character shown
    uint8_t after;     // the coded attribute afterwards
  } cases[] = {
      {"a@b", "a@b", 0x07, 0x07},    // "@" before a non-digit is text
      {"a@1g", "a@1g", 0x07, 0x07},  // lower-case or non-hex: not a code
      {"a@1", "a@1", 0x07, 0x07},    // cut-off code at the end
      {"x@1e", "x@1e", 0x07, 0x07},  // only upper-case hex digits
      {"x@9C", "x", 0x07, 0x9C},     // a code at the end still counts
      {"@4E@", "@", 0x4E, 0x4E},     // no closing "@": it is shown
      {"@07@0Fz", "z", 0x0F, 0x0F},  // two codes in a row
      {"", "", 0x07, 0x07},          // nothing at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writer.InitScreenWriter();
    writer.FillBox(1, 10, 80, 10, '.', 0x70);
    writer.WriteCodedAt(c.text, 10, 1);
    std::string shown = c.shown;
    EXPECT_EQ(Chars(10, 1, static_cast<int>(shown.size()) + 1), shown + ".");
    if (!shown.empty()) {
      EXPECT_EQ(screen.At(10, static_cast<int>(shown.size())).attr, c.lastAttr);
    }
    EXPECT_EQ(writer.CodedAttr(), c.after);
  }
}

TEST_F(ScreenWriterTest, FramedWindowAndRestoreLeaveTheScreenAsBefore) {
  const Screen before = screen;
  writer.OpenFramedWindow(10, 5, 20, 8, 0x1F);
  EXPECT_EQ(writer.SavedCount(), 1u);
  // Frame from (20, 8) to (29, 12).
  EXPECT_EQ(screen.At(8, 20), (Cell{kFrameTopLeft, 0x1F}));
  EXPECT_EQ(screen.At(8, 25), (Cell{kFrameHorizontal, 0x1F}));
  EXPECT_EQ(screen.At(8, 29), (Cell{kFrameTopRight, 0x1F}));
  for (int r = 9; r <= 11; ++r) {
    EXPECT_EQ(screen.At(r, 20), (Cell{kFrameVertical, 0x1F}));
    EXPECT_EQ(screen.At(r, 29), (Cell{kFrameVertical, 0x1F}));
    EXPECT_EQ(Chars(r, 21, 8), std::string(8, ' '));
    EXPECT_EQ(screen.At(r, 24).attr, 0x1F);
  }
  EXPECT_EQ(screen.At(12, 20), (Cell{kFrameBottomLeft, 0x1F}));
  EXPECT_EQ(screen.At(12, 21), (Cell{kFrameHorizontal, 0x1F}));
  EXPECT_EQ(screen.At(12, 29), (Cell{kFrameBottomRight, 0x1F}));
  // The shadow darkens columns 30-31 on rows 9-13 and row 13 from column 22,
  // keeping the characters under it.
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      bool inWindow = r >= 8 && r <= 12 && c >= 20 && c <= 29;
      bool shadow = (c >= 30 && c <= 31 && r >= 9 && r <= 13) || (r == 13 && c >= 22 && c <= 31);
      if (inWindow) continue;
      SCOPED_TRACE(testing::Message() << "row " << r << " col " << c);
      EXPECT_EQ(screen.At(r, c).ch, before.At(r, c).ch);
      EXPECT_EQ(screen.At(r, c).attr, shadow ? kShadowAttr : before.At(r, c).attr);
    }
  EXPECT_EQ(screen.CursorCol(), 7) << "the writer never moves the cursor";
  EXPECT_EQ(screen.CursorRow(), 9);

  writer.RestoreRegion(true);
  EXPECT_EQ(writer.SavedCount(), 0u);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(screen.At(r, c), before.At(r, c)) << r << "," << c;
}

TEST_F(ScreenWriterTest, NestedWindowsComeOffInReverseOrder) {
  const Screen before = screen;
  writer.OpenFramedWindow(60, 20, 10, 2, 0x1F);  // the transfer window
  const Screen withFirst = screen;
  writer.OpenFramedWindow(20, 6, 40, 18, 0x4E);  // over it and the status rows
  EXPECT_EQ(screen.At(23, 40).ch, kFrameBottomLeft);
  EXPECT_EQ(screen.At(24, 45).attr, kShadowAttr);
  EXPECT_EQ(writer.SavedCount(), 2u);
  writer.RestoreRegion(true);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(screen.At(r, c), withFirst.At(r, c)) << r << "," << c;
  writer.RestoreRegion(true);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(screen.At(r, c), before.At(r, c)) << r << "," << c;
  // One pop too many is ignored.
  writer.RestoreRegion(true);
  EXPECT_EQ(screen.At(5, 5), before.At(5, 5));
}

TEST_F(ScreenWriterTest, RestoreWithoutRedrawOnlyDropsTheArea) {
  writer.SaveRegion(1, 1, 80, 25);
  writer.FillBox(1, 1, 80, 25, ' ', 0x07);
  writer.RestoreRegion(false);
  EXPECT_EQ(writer.SavedCount(), 0u);
  EXPECT_EQ(screen.At(1, 1), (Cell{' ', 0x07}));
}

TEST_F(ScreenWriterTest, SmallestFrames) {
  writer.DrawFrame(5, 2, 6, 4, 0x1F);  // two columns, three rows
  EXPECT_EQ(screen.At(2, 5).ch, kFrameTopLeft);
  EXPECT_EQ(screen.At(2, 6).ch, kFrameTopRight);
  EXPECT_EQ(screen.At(3, 5).ch, kFrameVertical);
  EXPECT_EQ(screen.At(3, 6).ch, kFrameVertical);
  EXPECT_EQ(screen.At(4, 5).ch, kFrameBottomLeft);
  EXPECT_EQ(screen.At(4, 6).ch, kFrameBottomRight);
  const Screen before = screen;
  writer.DrawFrame(10, 2, 14, 4, 0x1F);  // the inside is left alone
  EXPECT_EQ(screen.At(3, 12), before.At(3, 12));
  EXPECT_EQ(screen.At(3, 11), before.At(3, 11));
}

TEST_F(ScreenWriterTest, WritesPastTheScreenAreClipped) {
  const Screen before = screen;
  writer.WriteAt("abcdef", 1, 78, 0x4F);
  EXPECT_EQ(Chars(1, 78, 3), "abc");
  EXPECT_EQ(screen.At(2, 1), before.At(2, 1)) << "no wrap onto the next row";
  writer.WriteCodedAt("@4Fxyz", 25, 79);
  EXPECT_EQ(Chars(25, 79, 2), "xy");
  // A window whose shadow falls off the bottom right corner.
  writer.OpenFramedWindow(10, 4, 72, 23, 0x1F);
  EXPECT_EQ(screen.At(23, 80).ch, kFrameHorizontal);
  EXPECT_EQ(screen.At(25, 72).ch, kFrameVertical);
  EXPECT_EQ(screen.At(24, 80), (Cell{' ', 0x1F})) << "inside, not shadow";
  writer.RestoreRegion(true);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      if (r == 1 && c >= 78) continue;
      if (r == 25 && c >= 79) continue;
      ASSERT_EQ(screen.At(r, c), before.At(r, c)) << r << "," << c;
    }
  // Entirely off the screen: nothing happens, nothing breaks.
  writer.FillBox(-5, -5, 0, 0, '#', 0x4F);
  writer.WriteAt("zz", 26, 1, 0x4F);
  writer.SaveRegion(-10, -10, 5, 5);
  writer.RestoreRegion(true);
  EXPECT_EQ(screen.At(1, 1), before.At(1, 1));
}

}  // namespace
}  // namespace tarnell
