// The line editor and the key reader: keys in, the result and the bytes the
// caller receives out.
#include <gtest/gtest.h>

#include "door/fake_platform.h"
#include "door/input.h"
#include "door/keys.h"
#include "door/line_editor.h"

namespace tarnell {
namespace {

// Checks typed input at two levels: bytes through KeyDecoder into LineEditor with no door, then
// InputLine, GetKey and DrawInputField on a fake door with its line, keyboard and screen. The
// decoder turns bytes into keys that carry a character and an action, and the editor takes them
// singly and returns the pieces of text to send. After the last byte the decoder needs Timeout(),
// or an unfinished ESC or NUL would stay pending. The door tests compare the exact bytes sent, so
// a change in cursor movement or colour shows even when the text is right.
const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kWhite = "\x1b[1;37;40m";

// `keys` holds raw bytes and has to include the CR, since Edit() fails a case whose editor is not
// done.
struct EditCase {
  const char* name;
  std::string initial;
  int maximum;
  bool colour;
  std::string keys;  // what the caller types
  std::string result;
};

// The caller's bytes through the key decoder into the editor: no door.
std::string Edit(const EditCase& c) {
  KeyDecoder keys;
  for (char b : c.keys) keys.Feed(static_cast<uint8_t>(b));
  // Settles what is still open: a final ESC becomes a key of its own.
  keys.Timeout();
  LineEditor editor(c.initial, c.maximum, c.colour);
  while (keys.HasKey() && !editor.Done()) editor.Press(keys.TakeKey());
  EXPECT_TRUE(editor.Done()) << c.name;
  return editor.Text();
}

TEST(LineEditor, EditingTable) {
  // The first key decides what happens to the offered text. With "ABC", x replaces it all, but a
  // left arrow keeps it and moves onto the C, so x gives "ABx". In "AB", a right arrow steps past
  // the end and x leaves a blank between: "AB x". After "abc" and two lefts the cursor is on the
  // b, so a backspace takes the a and leaves "bc".
  const EditCase cases[] = {
      {"first key replaces the offered text", "ABC", 10, true, "x\r", "x"},
      {"left arrow first overwrites in place", "ABC", 10, true, kLeft + "x\r", "ABx"},
      {"255-long field appends", "ABC", 255, true, "x\r", "ABCx"},
      {"one-character field replaces", "", 1, true, "ab\r", "b"},
      {"one-character field without colour", "", 1, false, "ab\r", "b"},
      {"a full field ignores more", "", 5, true, "abcdef\r", "abcde"},
      {"Ctrl-Y empties the field", "", 10, true,
       "abc\x19"
       "d\r",
       "d"},
      {"backspace at the start does nothing", "", 10, true, "\b\r", ""},
      {"backspace inside the text", "", 10, true, "abc" + kLeft + kLeft + "\b\r", "bc"},
      {"NUL M moves right", "AB", 10, true, std::string("\0M", 2) + "x\r", "AB x"},
      {"NUL K moves left", "AB", 10, true, std::string("\0K", 2) + "x\r", "Ax"},
      {"arrows do nothing without colour", "ABC", 10, false, kLeft + "x\r", "x"},
      {"the caller's Del sequence is no key", "", 10, true,
       "abc" + kLeft + kLeft +
           "\x1b[3~"
           "\r",
       "abc"},
      {"typed case stays", "", 10, true, "yes\r", "yes"},
      {"lone escape is a key", "", 10, true,
       "\x1b"
       "a\r",
       "\x1b"
       "a"},
      {"right past the end, then delete", "AB", 10, true, kRight + kRight + kRight + "\r", "AB"},
      {"a field asked longer than 255 holds 255", "", 1000, false, std::string(300, 'x') + "\r",
       std::string(255, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(Edit(c), c.result) << c.name;
}

TEST(LineEditor, DeleteRedrawsTheShiftedTextAndComesBack) {
  LineEditor editor("", 10, true);
  for (char c : std::string("abc")) editor.Press({static_cast<uint8_t>(c)});
  editor.Press({'K', KeyAction::kLeft});
  editor.Press({'K', KeyAction::kLeft});
  // The cursor counts from 1. It stands at 4 after "abc" and at 2 after two lefts. The redraw goes
  // one step back to the start, writes "ac " with a blank over the old c, which ends at 4, and
  // takes two steps back to 2.
  EXPECT_EQ(editor.Press({'S', KeyAction::kDelete}),
            (std::vector<std::string>{"@B", "ac ", "@B@B"}));
  EXPECT_EQ(editor.Text(), "ac");
  EXPECT_EQ(editor.Cursor(), 2u);
  // Past the text's end the redraw does not come back beyond the cursor.
  LineEditor past("AB", 10, true);
  // From 3, behind "AB", two rights lead to 5, hence four steps back before the redraw.
  past.Press({' ', KeyAction::kRight});
  past.Press({' ', KeyAction::kRight});
  EXPECT_EQ(past.Press({'S', KeyAction::kDelete}),
            (std::vector<std::string>{"@B@B@B@B", "AB ", ""}));
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string keys;  // one letter per key: the character, or < > for the cursor
};

TEST(KeyDecoder, CallerBytesTable) {
  // An unfinished start is treated by kind: a lone ESC or NUL still yields a key, but "ESC [ 1 2"
  // is dropped. The runaway row swallows seventeen digits; without the limit, z would be taken as
  // the sequence's final byte and lost.
  const DecodeCase cases[] = {
      {"plain bytes", "ab\r", "ab\r"},
      {"NUL M and NUL K", std::string("\0M\0K", 4), "><"},
      {"NUL and another byte is a blank", std::string("\0x", 2), " "},
      {"NUL at the end is a blank", std::string("\0", 1), " "},
      {"ANSI arrows", "\x1b[C\x1b[D", "><"},
      {"up, down and function keys are swallowed", "\x1b[A\x1b[B\x1b[11~z", "z"},
      {"an arrow with a parameter is swallowed", "\x1b[2Cq", "q"},
      {"ESC and a letter are two keys", "\x1bq", "\x1bq"},
      {"ESC ESC [ C is ESC then right", "\x1b\x1b[C", "\x1b>"},
      {"ESC NUL M is ESC then right", std::string("\x1b\0M", 3), "\x1b>"},
      {"a lone ESC at the end", "\x1b", "\x1b"},
      {"a runaway sequence ends after 16 bytes", "\x1b[" + std::string(16, '1') + "1z", "z"},
      {"a sequence cut short gives nothing", "\x1b[12", ""},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    for (char b : c.bytes) d.Feed(static_cast<uint8_t>(b));
    d.Timeout();
    std::string got;
    while (d.HasKey()) {
      Key k = d.TakeKey();
      // Only left and right get a sign of their own; another action would show up as its
      // character.
      got += k.action == KeyAction::kRight  ? '>'
             : k.action == KeyAction::kLeft ? '<'
                                            : static_cast<char>(k.character);
    }
    EXPECT_EQ(got, c.keys) << c.name;
    // A sequence left open here would swallow the next bytes typed.
    EXPECT_FALSE(d.InSequence()) << c.name;
  }
}

TEST(InputLine, TypedCaseStaysAndCapitalsComeBackAfter) {
  FakeDoor f;
  FakePort& line = f.Remote();
  // The second y arrives together with the line. It has to survive InputLine, which stops at the
  // CR, and then comes back as a capital.
  line.Feed("yes\ry");
  EXPECT_EQ(InputLine(f.door, "", 10), "yes");
  EXPECT_EQ(GetKey(f.door, false).character, 'Y');
}

TEST(InputLine, BytesOnTheCallersScreen) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("x\r");
  InputLine(f.door, "ABC", 10);
  // The offer in white, rubbed out (BS blank BS each), then the key.
  EXPECT_EQ(line.Output(), kWhite + "ABC" + "\b \b\b \b\b \b" + "x");
}

TEST(InputLine, OneCharacterFieldKeepsTheCursorInPlace) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("ab\r");
  InputLine(f.door, "", 1);
  // Each character is followed by a step left, so b lands on a.
  EXPECT_EQ(line.Output(), kWhite + "a" + kLeft + "b" + kLeft);
}

TEST(InputLine, SysopsDelKeyRemovesTheCharacterAtTheCursor) {
  FakeDoor f;
  f.door.term.ansiEnabled = true;
  f.keyboard.Type("abc");
  f.keyboard.PressExtended(kScanLeft);
  f.keyboard.PressExtended(kScanLeft);
  // The sysop's Del does delete, unlike the caller's "ESC [ 3 ~" in the editing table.
  f.keyboard.PressExtended(kScanDel);
  f.keyboard.Type("\r");
  EXPECT_EQ(InputLine(f.door, "", 10), "ac");
  // The third column must be blank again, where the c stood before the text moved up.
  EXPECT_EQ(f.screen.RowText(1, 1, 3), "ac ");
}

TEST(GetKey, UpperCasesAndEchoesInWhite) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("y");
  EXPECT_EQ(GetKey(f.door, true).character, 'Y');
  EXPECT_EQ(line.Output(), kWhite + "Y");
  EXPECT_FALSE(f.door.term.promptActive);
}

TEST(GetKey, EchoRulesAtTheEdgeAndForBackspace) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.screen.GotoXY(79, 1);
  line.Feed("a");
  GetKey(f.door, true);
  // TakeOutput() also empties the record, so each later check sees only its own bytes.
  EXPECT_EQ(line.TakeOutput(), "");  // not echoed at column 79
  f.screen.GotoXY(10, 1);
  // The cursor stands on the field's first column, so a backspace must not be echoed; from column
  // 12 it may be.
  f.door.term.promptColumn = 10;
  line.Feed("\b");
  GetKey(f.door, true);
  EXPECT_EQ(line.TakeOutput(), "");  // not left of the field
  f.screen.GotoXY(12, 1);
  line.Feed("\b");
  GetKey(f.door, true);
  EXPECT_EQ(line.TakeOutput(), kWhite + "\b");  // a bare BS, as typed
}

TEST(GetKey, KeysThatArriveTogetherAreAllTakenInOrder) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("pasted" + kRight + "!");
  std::string got;
  // Eight keys: six letters, the arrow as one key, and the exclamation mark.
  for (int i = 0; i < 8; ++i) {
    Key k = GetKey(f.door, false);
    got += k.action == KeyAction::kRight ? std::string("<R>")
                                         : std::string(1, static_cast<char>(k.character));
  }
  EXPECT_EQ(got, "PASTED<R>!");
}

TEST(GetKey, CallerAndSysopAtOnceLoseNothing) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("a");
  f.keyboard.Type("b");
  // The caller's key comes first, and the sysop's stays queued for the next call.
  EXPECT_EQ(GetKey(f.door, false).character, 'A');
  EXPECT_EQ(GetKey(f.door, false).character, 'B');
}

TEST(GetKey, WaitsWithoutSpinning) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("k", f.clock.MonotonicMs() + 30000);
  EXPECT_EQ(GetKey(f.door, false).character, 'K');
  // One wake a second for the time display, not a busy loop.
  EXPECT_LE(f.waiter.waits, 32);
  // The lower bound shows that the 30 seconds passed in steps of about one second, not in a single
  // long wait.
  EXPECT_GE(f.waiter.waits, 29);
}

TEST(DrawInputField, BracketsAndCursorBack) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.screen.GotoXY(20, 1);
  DrawInputField(f.door, 2, ' ');
  // The bracket goes to column 20, the two blanks to 21 and 22, the closing bracket to 23. Three
  // steps back from 24 lead to 21, the prompt column checked next.
  EXPECT_EQ(line.Output(), "\x1b[1;33m[\x1b[1;37m  \x1b[1;33m]\x1b[3D\x1b[1;37m");
  EXPECT_EQ(f.door.term.promptColumn, 21);
  f.door.term.ansiEnabled = false;
  // Clears the first drawing, so that the last check proves that nothing is sent without ANSI.
  line.TakeOutput();
  DrawInputField(f.door, 2, ' ');
  EXPECT_EQ(line.Output(), "");
}

}  // namespace
}  // namespace tarnell
