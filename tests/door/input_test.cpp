// The line editor and the key reader: keys in, the result and the bytes the
// caller receives out.
#include <gtest/gtest.h>

#include "door/fake_platform.h"
#include "door/input.h"

namespace tarnell {
namespace {

const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kWhite = "\x1b[1;37;40m";

struct EditCase {
  const char* name;
  std::string initial;
  int maximum;
  bool colour;
  std::string keys;  // what the caller types
  std::string result;
};

TEST(InputLine, EditingTable) {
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
      {"delete with colour", "", 10, true,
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
  };
  for (const auto& c : cases) {
    FakeDoor f;
    FakePort& line = f.Remote();
    f.door.term.ansiEnabled = c.colour;
    line.Feed(c.keys);
    EXPECT_EQ(InputLine(f.door, c.initial, c.maximum), c.result) << c.name;
    EXPECT_TRUE(f.door.term.upcaseKeys) << c.name;
  }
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
  EXPECT_EQ(line.Output(), kWhite + "a" + kLeft + "b" + kLeft);
}

TEST(InputLine, SysopsDelKeyRemovesTheCharacterAtTheCursor) {
  FakeDoor f;
  f.door.term.ansiEnabled = true;
  f.keyboard.Type("abc");
  f.keyboard.PressExtended(kScanLeft);
  f.keyboard.PressExtended(kScanLeft);
  f.keyboard.PressExtended(kScanDel);
  f.keyboard.Type("\r");
  EXPECT_EQ(InputLine(f.door, "", 10), "ac");
  EXPECT_EQ(f.screen.RowText(1, 1, 3), "ac ");
}

TEST(GetKey, UpperCasesAndEchoesInWhite) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("y");
  EXPECT_EQ(GetKey(f.door, true), 'Y');
  EXPECT_EQ(line.Output(), kWhite + "Y");
  EXPECT_FALSE(f.door.term.promptActive);
}

TEST(GetKey, EchoRulesAtTheEdgeAndForBackspace) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.screen.GotoXY(79, 1);
  line.Feed("a");
  GetKey(f.door, true);
  EXPECT_EQ(line.TakeOutput(), "");  // not echoed at column 79
  f.screen.GotoXY(10, 1);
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
  for (int i = 0; i < 8; ++i) {
    uint8_t k = GetKey(f.door, false);
    got += f.door.term.editAction == EditAction::Right ? std::string("<R>")
                                                       : std::string(1, static_cast<char>(k));
  }
  EXPECT_EQ(got, "PASTED<R>!");
}

TEST(GetKey, CallerAndSysopAtOnceLoseNothing) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("a");
  f.keyboard.Type("b");
  EXPECT_EQ(GetKey(f.door, false), 'A');
  EXPECT_EQ(GetKey(f.door, false), 'B');
}

TEST(GetKey, WaitsWithoutSpinning) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("k", f.clock.MonotonicMs() + 30000);
  EXPECT_EQ(GetKey(f.door, false), 'K');
  // One wake a second for the time display, not a busy loop.
  EXPECT_LE(f.waiter.waits, 32);
  EXPECT_GE(f.waiter.waits, 29);
}

TEST(DrawInputField, BracketsAndCursorBack) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.screen.GotoXY(20, 1);
  DrawInputField(f.door, 2, ' ');
  EXPECT_EQ(line.Output(), "\x1b[1;33m[\x1b[1;37m  \x1b[1;33m]\x1b[3D\x1b[1;37m");
  EXPECT_EQ(f.door.term.promptColumn, 21);
  f.door.term.ansiEnabled = false;
  line.TakeOutput();
  DrawInputField(f.door, 2, ' ');
  EXPECT_EQ(line.Output(), "");
}

}  // namespace
}  // namespace tarnell
