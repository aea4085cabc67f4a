// The console window of the local screen: how text is written, wrapped and
// scrolled inside it, and that nothing outside it is touched.
#include "console/screen.h"

#include <gtest/gtest.h>

namespace tarnell {
namespace {

TEST(ScreenWrite, ControlCharactersMoveTheCursorAsAConsoleDoes) {
  Screen s;
  s.SetAttr(0x1E);
  s.Write("abc\rX\nY\b\bZ\a\a");
  EXPECT_EQ(s.RowText(1, 1, 4), "Xbc ");
  // LF goes straight down without returning to the left; BS moves back
  // over the Y without erasing it.
  EXPECT_EQ(s.RowText(2, 1, 3), "ZY ");
  EXPECT_EQ(s.At(2, 1).attr, 0x1E);
  EXPECT_EQ(s.At(2, 3).attr, 0x07);
  EXPECT_EQ(s.CursorCol(), 2);
  EXPECT_EQ(s.CursorRow(), 2);
  EXPECT_EQ(s.TakeBells(), 2);
  EXPECT_EQ(s.pendingBells, 0);
}

TEST(ScreenWrite, BackspaceStopsAtTheWindowEdge) {
  Screen s;
  s.SetWindow(10, 5, 20, 8);
  s.Write("\b\b\bq");
  EXPECT_EQ(s.At(5, 10).ch, 'q');
}

TEST(ScreenWrite, WrapsAndScrollsInsideTheWindowOnly) {
  Screen s;
  for (int c = 1; c <= 80; ++c) {
    s.At(3, c) = Cell{'-', 0x1F};   // above the window
    s.At(24, c) = Cell{'=', 0x1E};  // a status row below it
  }
  s.SetWindow(11, 4, 15, 6);      // five columns, three rows
  s.At(5, 16) = Cell{'|', 0x07};  // just right of the window
  s.Write("abcdefghij");          // two full rows; the cursor wraps to row 6
  EXPECT_EQ(s.RowText(4, 11, 5), "abcde");
  EXPECT_EQ(s.RowText(5, 11, 5), "fghij");
  EXPECT_EQ(s.CursorRow(), 6);
  EXPECT_EQ(s.CursorCol(), 11);
  s.Write("klmnop");  // fills row 6 and wraps past the bottom: one scroll
  EXPECT_EQ(s.RowText(4, 11, 5), "fghij");
  EXPECT_EQ(s.RowText(5, 11, 5), "klmno");
  EXPECT_EQ(s.RowText(6, 11, 5), "p    ");
  EXPECT_EQ(s.CursorRow(), 6);
  EXPECT_EQ(s.CursorCol(), 12);
  s.Write("\n\n");  // LF at the bottom scrolls as well
  EXPECT_EQ(s.RowText(4, 11, 5), "p    ");
  EXPECT_EQ(s.RowText(6, 11, 5), "     ");
  EXPECT_EQ(s.CursorCol(), 12);
  // Outside the window nothing moved.
  EXPECT_EQ(s.RowText(3), std::string(80, '-'));
  EXPECT_EQ(s.RowText(24), std::string(80, '='));
  EXPECT_EQ(s.At(5, 16).ch, '|');
  EXPECT_EQ(s.At(5, 10).ch, ' ');
}

TEST(ScreenWrite, ScrollFillsTheNewRowInTheCurrentAttribute) {
  Screen s;
  s.SetWindow(1, 1, 80, 2);
  s.SetAttr(0x4F);
  s.Write("one\r\ntwo\r\n");
  EXPECT_EQ(s.RowText(1, 1, 3), "two");
  EXPECT_EQ(s.At(2, 1), (Cell{' ', 0x4F}));
}

TEST(ScreenWindow, ClearAndCursorStayInsideTheWindow) {
  Screen s;
  s.At(1, 1) = Cell{'#', 7};
  s.SetWindow(1, 2, 80, 23);
  EXPECT_EQ(s.CursorRow(), 2);
  s.GotoXY(200, 30);
  EXPECT_EQ(s.CursorCol(), 80);
  EXPECT_EQ(s.CursorRow(), 23);
  s.Write("x");
  s.SetAttr(0x17);
  s.ClearWindow();
  EXPECT_EQ(s.At(1, 1).ch, '#');
  EXPECT_EQ(s.At(23, 80), (Cell{' ', 0x17}));
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_EQ(s.CursorRow(), 2);
}

TEST(ScreenVersion, EveryChangeIsSeen) {
  Screen s;
  uint64_t v = s.Version();
  s.Write("a");
  EXPECT_GT(s.Version(), v);
  v = s.Version();
  s.GotoXY(5, 5);
  EXPECT_GT(s.Version(), v);
  v = s.Version();
  s.SetCursorShape(Screen::CursorShape::kHidden);
  EXPECT_GT(s.Version(), v);
  v = s.Version();
  s.At(20, 20).attr = 0x4E;
  EXPECT_GT(s.Version(), v);
}

}  // namespace
}  // namespace tarnell
