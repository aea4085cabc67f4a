// The local ANSI interpreter as a table: bytes in, cells, cursor and
// attribute out. Every case is also fed one byte at a time, which must give
// the same screen, since displays arrive in arbitrary pieces.
#include "console/ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnell {
namespace {

// The door's layout: the caller's window is rows 1-23, a status row below.
void Prepare(Screen& s) {
  // Dots rather than blanks fill the window, so that a cell erased to a space can be told from one
  // left alone.
  for (int r = 1; r <= 23; ++r)
    for (int c = 1; c <= 80; ++c) s.At(r, c) = Cell{'.', 0x07};
  // The status row has its own character and attribute, so a clear or scroll that runs past the
  // window shows up.
  for (int c = 1; c <= 80; ++c) s.At(24, c) = Cell{'=', 0x1E};
  s.SetWindow(1, 1, 80, 23);
}

// Expected characters from (row, col) on, one byte to a cell. Dots around the drawn text also
// check that the neighbours were not touched.
struct Text {
  int row, col;
  std::string chars;
};
struct AttrAt {
  int row, col;
  uint8_t attr;
};
// The table fills these fields by position, so their order matters. A new field belongs at the end
// with a default, or the existing rows change meaning.
struct AnsiCase {
  const char* name;
  std::string input;
  // Column first here, unlike Text and AttrAt: the CUP case moves to row 5, column 10, prints X
  // and so expects 11, 5.
  int col, row;  // the cursor afterwards
  uint8_t attr;  // the text attribute afterwards
  std::vector<Text> texts;
  std::vector<AttrAt> attrs = {};
  // For cases that begin with an attribute set by someone else. A row that gives it must also
  // spell out attrs, if only as {}.
  int startAttr = 0x07;
};

// Forty digits, joined twice in one case to make a parameter of eighty. It must stand before
// kCases, which reads it while being initialized.
const std::string kLong(40, '9');

// An attribute holds the text colour in bits 0-2, bold in bit 3, the background in bits 4-6 and
// blink in bit 7. ANSI and the PC number red and blue the other way round: in ESC[1;33;44m yellow
// 3 becomes 6, plus 8 for bold, and blue 4 becomes 1, giving 0x1E. Literals are split after \x1b
// where a digit follows, because a hex escape would take that digit in.
const AnsiCase kCases[] = {
    {"plain text", "Hello", 6, 1, 0x07, {{1, 1, "Hello."}}},
    {"CUP", "\x1b[5;10HX", 11, 5, 0x07, {{5, 9, ".X."}}},
    {"CUP defaults", "\x1b[HA\x1b[;5HB\x1b[3HC", 2, 3, 0x07, {{1, 1, "A...B."}, {3, 1, "C."}}},
    {"HVP", "\x1b[3;4fX", 5, 3, 0x07, {{3, 3, ".X."}}},
    {"relative moves", "\x1b[10;10H\x1b[2A\x1b[3C\x1b[B\x1b[DX", 13, 9, 0x07, {{9, 11, ".X."}}},
    {"zero counts move one", "\x1b[5;5H\x1b[0A\x1b[0CX", 7, 4, 0x07, {{4, 6, "X"}}},
    {"moves stop at the window",
     "\x1b[5;5H\x1b[99A\x1b[99DX\x1b[99B\x1b[99C",
     80,
     23,
     0x07,
     {{1, 1, "X."}}},
    // The last cell of the window wraps and so scrolls, as on the PC.
    {"CUP beyond the window clamps",
     "\x1b[99;99HZ",
     1,
     23,
     0x07,
     {{22, 79, ".Z"}, {23, 1, " "}, {24, 1, "="}}},
    {"huge numbers", "\x1b[99999999999999;3HQ", 4, 23, 0x07, {{23, 3, "Q"}}},
    {"ED 2 clears the window and homes",
     "abc\x1b[44m\x1b[2J",
     1,
     1,
     0x17,
     {{1, 1, "    "}, {23, 80, " "}, {24, 1, "=="}},
     {{12, 40, 0x17}, {24, 1, 0x1E}}},
    {"ED 0",
     "\x1b[3;5H\x1b[J",
     5,
     3,
     0x07,
     {{2, 80, "."}, {3, 1, "....    "}, {4, 1, "    "}, {23, 80, " "}, {24, 80, "="}}},
    {"ED 1",
     "\x1b[3;5H\x1b[1J",
     5,
     3,
     0x07,
     {{1, 1, "   "}, {2, 80, " "}, {3, 1, "     ."}, {4, 1, "."}}},
    {"EL 0", "\x1b[3;5H\x1b[K", 5, 3, 0x07, {{3, 1, "....    "}, {3, 80, " "}, {4, 1, "."}}},
    {"EL 1", "\x1b[3;5H\x1b[1K", 5, 3, 0x07, {{2, 1, "."}, {3, 1, "     ."}}},
    {"EL 2",
     "\x1b[3;5H\x1b[2K",
     5,
     3,
     0x07,
     {{2, 1, "."}, {3, 1, "  "}, {3, 80, " "}, {4, 1, "."}}},
    {"bold yellow on blue", "\x1b[1;33;44mX", 2, 1, 0x1E, {{1, 1, "X"}}, {{1, 1, 0x1E}}},
    {"reset then red", "\x1b[1;33;44m\x1b[0;31mX", 2, 1, 0x04, {}, {{1, 1, 0x04}}},
    {"blink sets bit 7", "\x1b[5;37;41m", 1, 1, 0xC7, {}},
    {"ANSI colour order", "\x1b[32;46m", 1, 1, 0x32, {}},
    {"magenta on cyan", "\x1b[35;46m", 1, 1, 0x35, {}},
    {"empty SGR resets", "\x1b[1;5;36;43m\x1b[m", 1, 1, 0x07, {}},
    {"reverse", "\x1b[34;47m\x1b[7m", 1, 1, 0x17, {}},
    {"bold reverse keeps the bright text", "\x1b[1;7m", 1, 1, 0x78, {}},
    {"concealed", "\x1b[1;34;42m\x1b[8m", 1, 1, 0x22, {}},
    {"unknown SGR ignored", "\x1b[4;39;49;31m", 1, 1, 0x04, {}},
    {"SGR starts from the attribute set by others", "\x1b[5m", 1, 1, 0x9E, {}, {}, 0x1E},
    {"colour over another's bold", "\x1b[31m", 1, 1, 0x1C, {}, {}, 0x1E},
    {"save and restore", "\x1b[5;5H\x1b[s\x1b[10;10H\x1b[uX", 6, 5, 0x07, {{5, 5, "X"}}},
    {"ESC 7 and ESC 8",
     "\x1b[6;8H\x1b"
     "7\x1b[1;1H\x1b"
     "8X",
     9,
     6,
     0x07,
     {{6, 8, "X"}}},
    {"unknown sequences are swallowed",
     "a\x1b[?25lb\x1b[12;34zc\x1b(Bd\x1b=e\x1b[>0cf\x1b[5ng",
     8,
     1,
     0x07,
     {{1, 1, "abcdefg."}}},
    {"overlong parameters are swallowed",
     "\x1b[" + kLong + kLong + ";1mX\x1b[" + kLong + "HY",
     3,
     1,
     0x07,
     {{1, 1, "XY."}}},
    {"control inside a sequence acts", "abc\x1b[\r2CX", 4, 1, 0x07, {{1, 1, "abX."}}},
    {"CAN cancels a sequence", "\x1b[31\x18mX", 3, 1, 0x07, {{1, 1, "mX."}}},
    {"ESC restarts a sequence", "\x1b[31\x1b[32mX", 2, 1, 0x02, {{1, 1, "X."}}},
    {"a high byte ends a broken sequence and shows", "\x1b[3\xCDX", 3, 1, 0x07, {{1, 1, "\xCDX."}}},
    {"form feed clears the window", "abc\fX", 2, 1, 0x07, {{1, 1, "X  "}, {24, 1, "="}}},
    {"CR LF BS as the console", "ab\r\nc\bd", 2, 2, 0x07, {{1, 1, "ab."}, {2, 1, "d."}}},
    {"CP437 bytes are cells", "\xC9\xCD\xBB", 4, 1, 0x07, {{1, 1, "\xC9\xCD\xBB."}}},
};

// Uses EXPECT throughout, so one run reports all the mismatches of a case.
void ExpectCase(const Screen& s, const AnsiCase& c) {
  EXPECT_EQ(s.CursorCol(), c.col);
  EXPECT_EQ(s.CursorRow(), c.row);
  EXPECT_EQ(s.Attr(), c.attr);
  for (const Text& t : c.texts)
    EXPECT_EQ(s.RowText(t.row, t.col, static_cast<int>(t.chars.size())), t.chars)
        << "at row " << t.row << " col " << t.col;
  for (const AttrAt& a : c.attrs)
    EXPECT_EQ(s.At(a.row, a.col).attr, a.attr) << "at row " << a.row << " col " << a.col;
}

TEST(AnsiWrite, Table) {
  for (const AnsiCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Screen whole;
    Prepare(whole);
    // Set after the screen is prepared and before the input, so the sequences act on this
    // attribute.
    whole.SetAttr(static_cast<uint8_t>(c.startAttr));
    AnsiInterpreter(whole).AnsiWrite(c.input);
    ExpectCase(whole, c);

    Screen pieces;
    Prepare(pieces);
    pieces.SetAttr(static_cast<uint8_t>(c.startAttr));
    // One interpreter takes the whole input, since a sequence such as ESC[5;10H is spread over
    // seven calls.
    AnsiInterpreter ansi(pieces);
    for (char ch : c.input) ansi.AnsiWrite(std::string_view(&ch, 1));
    // Compares all 25 rows, including those below the window that the table rarely names. ASSERT
    // ends the test at the first difference, so one misplaced byte does not report hundreds of
    // cells.
    for (int r = 1; r <= 25; ++r)
      for (int col = 1; col <= 80; ++col)
        ASSERT_EQ(pieces.At(r, col), whole.At(r, col))
            << "byte by byte, row " << r << " col " << col;
    EXPECT_EQ(pieces.CursorCol(), whole.CursorCol());
    EXPECT_EQ(pieces.CursorRow(), whole.CursorRow());
    EXPECT_EQ(pieces.Attr(), whole.Attr());
  }
}

TEST(AnsiWrite, BellsAreCountedNotDrawn) {
  Screen s;
  Prepare(s);
  // The bells stand on both sides of a colour sequence; neither they nor the sequence may move the
  // cursor or draw over the dots.
  AnsiInterpreter(s).AnsiWrite("\a\x1b[1m\a");
  EXPECT_EQ(s.pendingBells, 2);
  EXPECT_EQ(s.RowText(1, 1, 2), "..");
  EXPECT_EQ(s.CursorCol(), 1);
}

TEST(AnsiWrite, CursorReportIsAnsweredInWindowPositions) {
  Screen s;
  // The window starts at column 11, row 3, so window and screen positions differ and a mix-up of
  // the two would show.
  s.SetWindow(11, 3, 70, 23);
  AnsiInterpreter ansi(s);
  std::vector<std::string> replies;
  auto reply = [&](std::string_view r) { replies.emplace_back(r); };
  // Row 2, column 5 of the window is screen row 3 + 2 - 1 = 4 and column 11 + 5 - 1 = 15. The
  // report must still say 2;5.
  ansi.AnsiWrite("\x1b[2;5H\x1b[6n", reply);
  EXPECT_EQ(s.CursorCol(), 15);
  EXPECT_EQ(s.CursorRow(), 4);
  // Split across two writes, and a DSR that is not 6 gets no answer.
  ansi.AnsiWrite("\x1b[5n\x1b[12;34H\x1b[", reply);
  // The write before ended just after ESC[, so the report is complete only with the n of the next
  // call.
  ansi.AnsiWrite("6", reply);
  ansi.AnsiWrite("n", reply);
  EXPECT_EQ(replies, (std::vector<std::string>{"\x1b[2;5R", "\x1b[12;34R"}));
  // Without anyone to answer, the report is simply not sent.
  ansi.AnsiWrite("\x1b[6nX");
  // Window position 12;34 is screen row 14, column 44: the unanswered report left the cursor in
  // place, and the X after it was still drawn.
  EXPECT_EQ(s.At(14, 44).ch, 'X');
}

}  // namespace
}  // namespace tarnell
