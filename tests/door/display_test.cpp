// Paged text files, display screens and their prompts, as the caller and the
// sysop's screen receive them.
#include <gtest/gtest.h>

#include <string>

#include "door/display.h"
#include "door/fake_platform.h"
#include "door/macros.h"
#include "door/output.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

const std::string kEsc = "\x1b";
const std::string kPause = "-Pause- ";
// Only the start of the closing prompt, because a colour code follows the bracket and would split
// a longer search text.
const std::string kEnter = "Press [";

// Counts overlapping matches too, since each search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::string Lines(int n, const char* prefix = "line ") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += prefix + std::to_string(i) + "\r\n";
  return s;
}

// A call over the fake line with a scratch directory for the files shown.
struct Rig {
  qtest::TempDir dir;
  FakeDoor f;
  FakePort* line = nullptr;
  // The name is set before SetStaticMacros runs. The tests below rely on @USER@ giving JOHN SMITH
  // and @FIRST@ giving JOHN.
  Rig() {
    line = &f.Remote();
    f.door.call.userName = "JOHN SMITH";
    SetStaticMacros(f.door);
  }
  // Counts from the clock's present time, not from the start of the test. Calls made before a
  // display runs therefore share one starting point.
  int64_t At(int64_t ms) { return f.clock.MonotonicMs() + ms; }
  std::string File(const std::string& name, const std::string& bytes) {
    return dir.Write(name, bytes);
  }
};

// Inheriting from Rig lets a test use f, line and File directly. The table tests build a Rig of
// their own for each row instead, so that output, clock and files start afresh.
struct Display : ::testing::Test, Rig {};

TEST_F(Display, PagerTable) {
  struct Case {
    const char* what;
    int lines;
    std::vector<std::string> answers;  // one per pause, a second apart
    int pauses;
    int lastShown;
    bool enterPrompt;
  };
  const Case cases[] = {
      {"21 lines: no pause", 21, {}, 0, 21, true},
      {"22 lines: all, then the pause", 22, {"C"}, 1, 22, true},
      {"60 lines, C at each pause", 60, {"C", "\r"}, 2, 60, true},
      {"N: the rest without pausing", 60, {"n"}, 1, 60, true},
      {"S ends the display", 60, {"S"}, 1, 22, false},
      {"a blank ends the display", 60, {" "}, 1, 22, false},
      {"other keys are ignored", 60, {"xyC", "C"}, 2, 60, true},
  };
  for (const auto& c : cases) {
    Rig t;
    std::string path = t.File("PAGES.TXT", Lines(c.lines));
    int64_t when = 1000;
    // The first answer arrives at 2000 ms, the next at 3000, and the closing Enter a second after
    // the last. The delay matters: a key already waiting while a page is going out would be thrown
    // away, or would stop the display if it were a blank.
    for (const auto& a : c.answers) t.line->Feed(a, t.At(when += 1000));
    t.line->Feed("\r", t.At(when + 1000));
    // The third argument turns on colour codes such as @0E@; the fourth asks for the Press ENTER
    // prompt after the last line.
    DisplayResult shown = ShowTextFile(t.f.door, path, false, true);
    const std::string& out = t.line->Output();
    EXPECT_EQ(Count(out, kPause), static_cast<size_t>(c.pauses)) << c.what;
    EXPECT_NE(out.find("line " + std::to_string(c.lastShown) + "\r\n"), std::string::npos)
        << c.what;
    EXPECT_EQ(out.find("line " + std::to_string(c.lastShown + 1) + "\r\n"), std::string::npos)
        << c.what;
    EXPECT_EQ(Count(out, kEnter), c.enterPrompt ? 1u : 0u) << c.what;
    EXPECT_EQ(shown, c.enterPrompt ? DisplayResult::kShown : DisplayResult::kCutShort) << c.what;
    // Output after the display may be cut short by a key again.
    EXPECT_FALSE(t.f.door.term.promptActive) << c.what;
  }
}

TEST_F(Display, APageCountsTheScreenRowsItsLinesTake) {
  // A page and its prompt must fit the sysop's 23-row window: a line that
  // holds its own line end (an article's heading) or wraps at 80 columns
  // takes a row more, and a line that would not fit waits for the next page.
  struct Case {
    const char* what;
    bool coded;
    std::string file;
    int lastBeforePause;
  };
  std::string wide(100, 'w');
  const Case cases[] = {
      {"a heading with its empty line", true, "heading@N\r\n" + Lines(40), 20},
      {"a line of 100 columns", false, wide + "\r\n" + Lines(40), 20},
      {"exactly 80 columns", false, std::string(80, 'x') + "\r\n" + Lines(40), 20},
      {"79 columns take one row", false, std::string(79, 'x') + "\r\n" + Lines(40), 21},
      {"colour codes take no room", true,
       std::string(40, 'x') + "@0E@@0B@" + std::string(39, 'y') + "\r\n" + Lines(40), 21},
      {"a wide 22nd line waits for the next page", false,
       Lines(21) + wide + "\r\n" + Lines(5, "more "), 21},
  };
  for (const auto& c : cases) {
    Rig t;
    std::string path = t.File("ROWS.TXT", c.file);
    // Stop at the first pause keeps the later pages out of the output, so the text before the
    // prompt is exactly the first page.
    t.line->Feed("S", t.At(1000));
    ShowTextFile(t.f.door, path, c.coded, false);
    const std::string& out = t.line->Output();
    size_t pause = out.find(kPause);
    ASSERT_NE(pause, std::string::npos) << c.what;
    std::string before = out.substr(0, pause);
    std::string last = "line " + std::to_string(c.lastBeforePause) + "\r\n";
    std::string after = "line " + std::to_string(c.lastBeforePause + 1) + "\r\n";
    EXPECT_NE(before.find(last), std::string::npos) << c.what << "\n" << before;
    EXPECT_EQ(before.find(after), std::string::npos) << c.what;
    // The extra check is picked by the word "waits" in the row's description; rewording that text
    // would silently switch it off.
    if (std::string(c.what).find("waits") != std::string::npos) {
      EXPECT_EQ(before.find(wide), std::string::npos) << c.what;
    }
  }
}

// Compares everything sent from the prompt on. An invalid key is echoed like a valid one but does
// not end the wait, so both X and C appear before the rubouts.
TEST_F(Display, PausePromptBytesAndItsRubouts) {
  std::string path = File("P.TXT", Lines(22));
  line->Feed("x", At(1000));
  line->Feed("C", At(2000));
  ShowTextFile(f.door, path, false, false);
  const std::string& out = line->Output();
  std::string prompt = "\r\r" + kEsc + "[1;31;40m-Pause- " + kEsc + "[1;33;40m[" + kEsc +
                       "[1;37;40mC" + kEsc + "[1;33;40m]ontinue, [" + kEsc + "[1;37;40mN" + kEsc +
                       "[1;33;40m]onStop, [" + kEsc + "[1;37;40mS" + kEsc + "[1;33;40m]top? ";
  size_t at = out.find(prompt);
  ASSERT_NE(at, std::string::npos) << out;
  std::string rest = out.substr(at + prompt.size());
  // Both keys are echoed in white, upper-cased; then 58 rubouts clear the line.
  std::string rubouts;
  // The visible prompt is 39 columns wide and the two echoed keys make it 41, so 58 rubouts reach
  // past its start.
  for (int i = 0; i < 58; ++i) rubouts += "\b \b";
  EXPECT_EQ(rest, kEsc + "[1;37;40mX" + kEsc + "[1;37;40mC" + rubouts + kEsc + "[1;33;40m");
  // The sysop's row must be blank as well: the rubouts have to work on the local screen and not
  // only in the caller's bytes.
  EXPECT_EQ(f.screen.RowText(f.screen.CursorRow()).find_first_not_of(' '), std::string::npos);
}

// These keys are waiting before the first line goes out, unlike the timed answers in the pager
// table. A blank from either side lets the current line finish and then ends the display; other
// keys are read and dropped, so that they can't hold up later output.
TEST_F(Display, KeysDuringAPage) {
  struct Case {
    const char* what;
    std::string callerKeys;
    std::string localKeys;
    int lastShown;
  };
  const Case cases[] = {
      {"the caller's blank stops after the line", " ", "", 1},
      {"the sysop's blank too", "", " ", 1},
      {"other keys are thrown away", "ab", "q", 10},
      {"a cursor key's sequence does not hold the display", "\x1b[A\x1b[C", "", 10},
  };
  for (const auto& c : cases) {
    Rig t;
    std::string path = t.File("TEN.TXT", Lines(10));
    t.line->Feed(c.callerKeys);
    t.f.keyboard.Type(c.localKeys);
    // Answers the Press ENTER prompt in the rows that show all ten lines. A row stopped by a blank
    // has no such prompt.
    t.line->Feed("\r", t.At(5000));
    ShowTextFile(t.f.door, path, false, true);
    const std::string& out = t.line->Output();
    EXPECT_NE(out.find("line " + std::to_string(c.lastShown) + "\r\n"), std::string::npos)
        << c.what;
    EXPECT_EQ(out.find("line " + std::to_string(c.lastShown + 1) + "\r\n"), std::string::npos)
        << c.what;
    EXPECT_EQ(Count(out, kEnter), c.lastShown == 10 ? 1u : 0u) << c.what;
  }
}

// If only part of the extended key were read, the rest would still be waiting and KeyPressed would
// stay true.
TEST_F(Display, SysopsExtendedKeyIsTakenWhole) {
  std::string path = File("ONE.TXT", Lines(1));
  f.keyboard.PressExtended(kScanRight);
  ShowTextFile(f.door, path, false, false);
  EXPECT_FALSE(f.keyboard.KeyPressed());
}

// With codes on, @0B@ becomes a colour sequence; with codes off it is sent as text, yet @USER@ is
// replaced both times. A form feed is dropped at the start of a line and kept inside one.
// TakeOutput empties the record, so the second display is compared on its own.
TEST_F(Display, TextLinesCodedPlainFormFeedAndMacros) {
  std::string path = File("T.TXT", "@0B@Hi @USER@\r\n\fpage\ftwo\r\n");
  ShowTextFile(f.door, path, true, false);
  EXPECT_EQ(line->TakeOutput(), "\r\n\r\n" + kEsc + "[1;36;40mHi JOHN SMITH\r\npage\ftwo\r\n");
  ShowTextFile(f.door, path, false, false);
  EXPECT_EQ(line->TakeOutput(), "\r\n\r\n@0B@Hi JOHN SMITH\r\npage\ftwo\r\n");
}

// The macro's line must not appear at all after Stop, and neither must the next line or the
// closing prompt. If Stop were ignored, the Enter at 2000 ms would answer that prompt and kEnter
// would be found.
TEST_F(Display, PauseMacroInATextFile) {
  std::string path = File("M.TXT", "one\r\n@PAUSE@two\r\nthree\r\n");
  line->Feed("S", At(1000));
  line->Feed("\r", At(2000));
  ShowTextFile(f.door, path, false, true);
  const std::string& out = line->Output();
  EXPECT_NE(out.find("]onStop? "), std::string::npos);
  // Stop at the macro's prompt ends the display like Stop at a page's end.
  EXPECT_EQ(out.find("two"), std::string::npos);
  EXPECT_EQ(out.find("three"), std::string::npos);
  EXPECT_EQ(out.find(kEnter), std::string::npos);
}

// A waiting key makes SendCoded stop at once, and this state lasts until the key is read. The
// display has to take the key first, or its lines would come out empty. The single @ in the mail
// address also has to survive the reading of colour codes.
TEST_F(Display, AKeyWaitingBeforeTheDisplayDoesNotEmptyLines) {
  std::string path = File("K.TXT", "@0E@mail me at a@b.com\r\nsecond\r\n");
  line->Feed("z");
  EXPECT_EQ(SendCoded(f.door, "before "), Flow::kCutShort);
  EXPECT_EQ(ShowTextFile(f.door, path, true, false), DisplayResult::kShown);
  EXPECT_NE(line->Output().find("mail me at a@b.com\r\nsecond"), std::string::npos);
  // The display took the key: what follows it goes out again.
  EXPECT_EQ(SendCoded(f.door, "after"), Flow::kGoesOn);
}

// No key is fed here, and the first two calls ask for the closing prompt. A missing file must
// therefore return before any prompt is sent, or the display would wait for an Enter that doesn't
// come.
TEST_F(Display, MissingFileShowsNothing) {
  EXPECT_EQ(ShowTextFile(f.door, dir.Path("NONE.TXT"), false, true), DisplayResult::kMissing);
  // A directory is no file.
  EXPECT_EQ(ShowTextFile(f.door, dir.path(), false, true), DisplayResult::kMissing);
  EXPECT_EQ(ShowDisplayFile(f.door, dir.Path("NONE"), DisplayKind::kAnsiOrCoded),
            DisplayResult::kMissing);
  EXPECT_EQ(line->Output(), "");
}

// The file is stored as HELP.TXT and asked for as help.txt, which a plain open would miss on a
// case-sensitive file system.
TEST_F(Display, NamesAreFoundWithoutRegardToCase) {
  File("HELP.TXT", "found\r\n");
  EXPECT_EQ(ShowTextFile(f.door, dir.Path("help.txt"), false, false), DisplayResult::kShown);
  EXPECT_NE(line->Output().find("found"), std::string::npos);
}

TEST_F(Display, ScreenChoiceTable) {
  struct Case {
    const char* what;
    bool colour, scr, bbs;
    std::string expected;  // the caller's bytes; empty: nothing shown
  };
  const std::string scr = kEsc + "[1;33mANSI @USER@\r\n" + kEsc + "[0m@0E@end";
  const std::string bbs = "@0E@Coded @FIRST@\r\nend";
  const Case cases[] = {
      {"colour, both", true, true, true, kEsc + "[1;33mANSI JOHN SMITH\n\r" + kEsc + "[0m@0E@end"},
      {"colour, .BBS only", true, false, true, kEsc + "[1;33;40mCoded JOHN\n\rend"},
      {"no colour, both", false, true, true, "Coded JOHN\n\rend"},
      {"neither", true, false, false, ""},
  };
  for (const auto& c : cases) {
    Rig t;
    if (c.scr) t.File("MENU.SCR", scr);
    if (c.bbs) t.File("MENU.BBS", bbs);
    t.f.door.term.ansiEnabled = c.colour;
    DisplayResult shown = ShowDisplayFile(t.f.door, t.dir.Path("MENU"), DisplayKind::kAnsiOrCoded);
    EXPECT_EQ(t.line->Output(), c.expected) << c.what;
    EXPECT_EQ(shown, c.expected.empty() ? DisplayResult::kMissing : DisplayResult::kShown)
        << c.what;
  }
}

// A name that brings its own extension is used as given. The extension also decides the handling:
// .SCR goes out raw, while .TXT has its colour codes translated.
TEST_F(Display, ScreenWithItsOwnExtension) {
  File("A.SCR", "@0E@raw");
  File("A.TXT", "@0E@coded");
  EXPECT_EQ(ShowDisplayFile(f.door, dir.Path("A.SCR"), DisplayKind::kAnsiOrCoded),
            DisplayResult::kShown);
  EXPECT_EQ(line->TakeOutput(), "@0E@raw");
  EXPECT_EQ(ShowDisplayFile(f.door, dir.Path("A.TXT"), DisplayKind::kAnsiOrCoded),
            DisplayResult::kShown);
  EXPECT_EQ(line->TakeOutput(), kEsc + "[1;33;40mcoded");
}

// The break goes between lines, not after each one, so the file's last CR LF is not sent. After
// the six letters of "second" the cursor stands in row 2, column 7.
TEST_F(Display, ScreenLinesLocallyAndNoBreakAfterTheLast) {
  File("S.BBS", "first\r\nsecond\r\n");
  EXPECT_EQ(ShowDisplayFile(f.door, dir.Path("S"), DisplayKind::kAnsiOrCoded),
            DisplayResult::kShown);
  EXPECT_EQ(line->Output(), "first\n\rsecond");
  EXPECT_EQ(f.screen.RowText(1, 1, 5), "first");
  EXPECT_EQ(f.screen.RowText(2, 1, 6), "second");
  // The cursor stays at the end of the last line, where the answer goes.
  EXPECT_EQ(f.screen.CursorRow(), 2);
  EXPECT_EQ(f.screen.CursorCol(), 7);
}

TEST_F(Display, AKeyStopsTheScreenAfterTheCurrentLineAndStaysWaiting) {
  File("K.BBS", Lines(5));
  line->Feed("x");
  EXPECT_EQ(ShowDisplayFile(f.door, dir.Path("K"), DisplayKind::kAnsiOrCoded),
            DisplayResult::kCutShort);
  EXPECT_EQ(line->Output(), "line 1");
  EXPECT_TRUE(line->CharReady());
  // The output stays cut short until the key is read: the same screen
  // shown again sends nothing.
  EXPECT_EQ(ShowDisplayFile(f.door, dir.Path("K"), DisplayKind::kAnsiOrCoded),
            DisplayResult::kCutShort);
  EXPECT_EQ(line->Output(), "line 1");
}

// The field offers C as its default answer, so Enter gives the same result as typing C. Once the
// prompt row is blanked, the line holding the macro is sent as "top line", with no trace of the
// macro; after Stop nothing more is sent.
TEST_F(Display, PauseMacroInAScreen) {
  struct Case {
    const char* key;
    std::string after;  // what follows the prompt and its answer
    DisplayResult result;
  };
  const std::string blanked = std::string(42, ' ') + "\r\r";
  const Case cases[] = {
      {"S", "S\r\r" + blanked, DisplayResult::kCutShort},
      {"C", "C\r\r" + blanked + "top line\n\rlast", DisplayResult::kShown},
      {"\r", "\r\r\r" + blanked + "top line\n\rlast", DisplayResult::kShown},
  };
  for (const auto& c : cases) {
    Rig t;
    t.File("P.BBS", "first\r\ntop @PAUSE@line\r\nlast");
    // The key comes a second later because one waiting from the start would cut the screen short
    // after its first line, before the macro is reached.
    t.line->Feed(c.key, t.At(1000));
    EXPECT_EQ(ShowDisplayFile(t.f.door, t.dir.Path("P"), DisplayKind::kAnsiOrCoded), c.result)
        << c.key;
    std::string out = t.line->Output();
    // The field: one white C in yellow brackets, the cursor back on it.
    std::string field =
        kEsc + "[1;33m[" + kEsc + "[1;37mC" + kEsc + "[1;33m]" + kEsc + "[2D" + kEsc + "[1;37m";
    size_t at = out.find(field);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, 7), "first\n\r") << c.key;
    EXPECT_NE(out.find("]onStop? "), std::string::npos) << c.key;
    EXPECT_EQ(out.substr(at + field.size()), c.after) << c.key;
  }
}

// Enter counts as Continue, letters work in either case, and a key that is no answer is skipped:
// in "xs" the x is passed over and the s stops. No key may be left waiting, since it would cut
// short the output that follows.
TEST_F(Display, MacroPausePromptAnswers) {
  struct Case {
    const char* keys;
    PauseAnswer result;
  };
  for (const Case& c : {Case{"\r", PauseAnswer::kContinue}, Case{"c", PauseAnswer::kContinue},
                        Case{"xs", PauseAnswer::kStop}, Case{"N", PauseAnswer::kNonStop}}) {
    Rig t;
    t.line->Feed(c.keys, t.At(1000));
    EXPECT_EQ(MacroPausePrompt(t.f.door, false), c.result) << c.keys;
    EXPECT_FALSE(t.line->CharReady()) << c.keys;
  }
}

// Here a blank is no answer, though it ends a paged display. The letters and the blank are taken
// without an echo, so the output holds only the prompt and its line end, and nothing stays
// waiting.
TEST_F(Display, PressEnterWaitsForEnterOnly) {
  line->Feed("ab \r", At(1000));
  PressEnter(f.door);
  EXPECT_EQ(line->Output(), "\r\n" + kEsc + "[1;33;40mPress [" + kEsc + "[1;37;40mENTER" + kEsc +
                                "[1;33;40m] to continue? \r\n");
  EXPECT_FALSE(line->CharReady());
}

}  // namespace
}  // namespace tarnell
