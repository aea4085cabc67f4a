// The sysop's chat: the two colours and the word wrap.
#include <gtest/gtest.h>

#include "door/chat.h"
#include "door/fake_platform.h"
#include "door/input.h"
#include "door/output.h"

namespace tarnell {
namespace {

const std::string kSysop = "\x1b[1;37;40m";
const std::string kCaller = "\x1b[1;36;40m";

// The chat runs from inside a key read, where a waiting key never stops output.
void Chat(FakeDoor& f) {
  f.door.term.promptActive = true;
  SysopChat(f.door);
}

TEST(SysopChat, EachSideGetsItsColourOnce) {
  FakeDoor f;
  FakePort& line = f.Remote();
  int64_t t = f.clock.MonotonicMs();
  f.keyboard.Type("hi", t + 10);
  line.Feed("yo", t + 20);
  f.keyboard.PressExtended(kScanF6, t + 30);
  Chat(f);
  std::string out = line.Output();
  std::string expect = "\r\n\r\n\x1b[1;33;40mYou are now in chat mode.\r\n\r\n" + kSysop + "hi" +
                       kCaller + "yo" + "\r\n\x1b[1;33;40mChat Mode now off.\r\n";
  EXPECT_EQ(out, expect);
}

TEST(SysopChat, ALongWordAtTheEndOfTheLineKeepsItsFirst40Characters) {
  FakeDoor f;
  FakePort& line = f.Remote();
  std::string text = std::string(28, 'a') + " " + std::string(50, 'b') + "c";
  f.keyboard.Type(text);
  f.keyboard.PressExtended(kScanF6);
  Chat(f);
  std::string out = line.Output();
  // The word's 50th letter is the line's 79th character: the 49 letters so
  // far keep their first 40 on the line, the other 9 move down and the 50th
  // follows them there.
  std::string rubouts;
  for (int i = 0; i < 9; ++i) rubouts += "\b \b";
  std::string expect = std::string(28, 'a') + " " + std::string(49, 'b') + rubouts + "\r\n" +
                       std::string(10, 'b') + "c";
  EXPECT_NE(out.find(expect), std::string::npos) << out;
}

TEST(SysopChat, AWordTypedBeforeEnterIsNotCarriedOver) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.keyboard.Type("abc\r" + std::string(79, 'z'));
  f.keyboard.PressExtended(kScanF6);
  Chat(f);
  std::string out = line.Output();
  size_t wrap = out.find("\r\n", out.find("abc\r\n") + 5);
  ASSERT_NE(wrap, std::string::npos);
  // The wrap carries 40 z's (the 40-character limit), never "abc".
  EXPECT_EQ(out.find("abc", wrap), std::string::npos);
}

TEST(SysopChat, ABlankAt78BreaksWithNothingCarried) {
  FakeDoor f;
  FakePort& line = f.Remote();
  f.keyboard.Type(std::string(77, 'a') + " b");
  f.keyboard.PressExtended(kScanF6);
  Chat(f);
  EXPECT_NE(line.Output().find(std::string(77, 'a') + " \r\nb"), std::string::npos)
      << line.Output();
}

TEST(SysopChat, BackspaceAndCtrlY) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.Feed("ab\b\x19");
  f.keyboard.PressExtended(kScanF6, f.clock.MonotonicMs() + 10);
  Chat(f);
  std::string out = line.Output();
  EXPECT_NE(out.find("ab\b \b\r\r" + std::string(80, ' ') + "\r\r"), std::string::npos);
}

TEST(SysopChat, SysopKeysInChat) {
  // F7 moves the time, F9 means nothing here, F10 ends the door at once
  // without the closing words that it has at a prompt.
  FakeDoor f;
  FakePort& line = f.Remote();
  f.door.program.name = "Quillan";
  f.door.watch.callTimer = StartTimer(f.clock, 600);
  f.keyboard.PressExtended(kScanF7);
  f.keyboard.PressExtended(kScanF9);
  f.keyboard.PressExtended(kScanF10);
  EXPECT_THROW(Chat(f), DoorExit);
  EXPECT_EQ(f.screen.RowText(24, 71, 8), "00:15:00");
  EXPECT_EQ(line.Output().find("Thank you"), std::string::npos);
}

TEST(SysopChat, ThePromptThatWaitedIsDrawnAgainAfterTheChat) {
  // The caller has typed "1" into the article prompt's field when the sysop
  // breaks in; after the chat the prompt, the field and the "1" are back on
  // a line of their own, the cursor after the "1", and the answer goes on.
  FakeDoor f;
  FakePort& line = f.Remote();
  f.door.term.ansiEnabled = true;
  SendCoded(f.door, "@N@0E@  Enter Topic to read? ");
  DrawInputField(f.door, 2, ' ');
  int64_t t = f.clock.MonotonicMs();
  line.Feed("1", t + 10);
  f.keyboard.PressExtended(kScanF6, t + 20);
  f.keyboard.Type("hi", t + 30);
  f.keyboard.PressExtended(kScanF6, t + 40);
  line.Feed("\r", t + 50);
  EXPECT_EQ(InputLine(f.door, "", 2), "1");
  std::string out = line.Output();
  size_t off = out.find("Chat Mode now off.\r\n");
  ASSERT_NE(off, std::string::npos) << out;
  EXPECT_NE(out.find("  Enter Topic to read? ", off), std::string::npos) << out;
  int row = f.screen.CursorRow();
  EXPECT_EQ(f.screen.RowText(row - 1).substr(0, 18), "Chat Mode now off.");
  EXPECT_EQ(f.screen.RowText(row).substr(0, 27), "  Enter Topic to read? [1 ]");
  EXPECT_EQ(f.screen.At(row, 3).attr, 0x0E);   // the prompt in yellow
  EXPECT_EQ(f.screen.At(row, 25).attr, 0x0F);  // the answer in white
  EXPECT_EQ(f.screen.CursorCol(), 26);
}

TEST(SysopChat, TheCallerHangingUpEndsTheDoor) {
  FakeDoor f;
  FakePort& line = f.Remote();
  line.HangUp(f.clock.MonotonicMs() + 5000);
  EXPECT_THROW(Chat(f), DoorExit);
}

}  // namespace
}  // namespace tarnell
