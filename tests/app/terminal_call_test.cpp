// The real door on a pty caller as today's terminals reach it: an Enter sent
// as CR LF or CR NUL, the clear screen that terminals of the xterm family
// understand, and a caller whose terminal speaks UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/door_fixture.h"

namespace {

using qtest::DoorDirs;
using qtest::DoorSys;
using qtest::PtyCaller;

constexpr int kWait = 5000;
const char kMenuPrompt[] = "QUILLAN MENU [";

bool Expect(PtyCaller& door, std::string_view text, size_t& from) {
  return door.WaitForAfter(text, from, kWait);
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// Whether the bytes are well-formed UTF-8 (and hold no C1 control).
bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

struct Terminals : ::testing::Test {
  DoorDirs dirs;
  Terminals() {
    // Twelve articles, so the list takes a while to draw.
    std::vector<std::string> lines;
    for (int i = 1; i <= 12; ++i) {
      lines.push_back("   ");
      lines.push_back("STORY NUMBER " + std::to_string(i) + ":");
      for (int k = 1; k <= 5; ++k)
        lines.push_back("text " + std::to_string(i) + "." + std::to_string(k));
    }
    dirs.WriteDoorFile("BANKING.LGR", Crlf(lines));
  }
};

TEST_F(Terminals, EnterAsCrLfOrCrNulReadsTheListAndTheArticleWhole) {
  qtest::WriteDoorSys(dirs.node());
  for (const std::string& enter : {std::string("\r\n"), std::string("\r\0", 2)}) {
    SCOPED_TRACE(enter.size() == 2 && enter[1] == '\n' ? "CR LF" : "CR NUL");
    PtyCaller door(dirs.CallOptions());
    size_t from = 0;
    ASSERT_TRUE(Expect(door, kMenuPrompt, from)) << door.caller().Dump();
    for (int round = 0; round < 2; ++round) {
      door.Send("2" + enter);
      size_t list = from;
      ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from)) << door.caller().Dump();
      std::string shown = door.CallerBytes().substr(list, from - list);
      for (int i = 1; i <= 12; ++i)
        EXPECT_NE(shown.find("STORY NUMBER " + std::to_string(i) + "\x1b"), std::string::npos)
            << i << "\n"
            << shown;
      door.Send("12" + enter);
      size_t article = from;
      ASSERT_TRUE(Expect(door, "to continue? ", from)) << door.caller().Dump();
      shown = door.CallerBytes().substr(article, from - article);
      EXPECT_NE(shown.find("text 12.5"), std::string::npos) << shown;
      door.Send(enter);
      ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from)) << door.caller().Dump();
      door.Send(enter);
      ASSERT_TRUE(Expect(door, kMenuPrompt, from)) << door.caller().Dump();
    }
    door.Send("Q" + enter);
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
}

TEST_F(Terminals, TheClearScreenWithAndWithoutColour) {
  const std::string kErase = "\x1b[2J\x1b[H";
  for (bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "no colour");
    qtest::WriteDoorSys(dirs.node(), DoorSys().Set(20, colour ? "GR" : "NG"));
    PtyCaller door(dirs.CallOptions());
    size_t from = 0;
    ASSERT_TRUE(Expect(door, kMenuPrompt, from)) << door.caller().Dump();
    door.Send("2\r");
    ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
    const std::string& bytes = door.CallerBytes();
    // The article list starts with the clear.
    size_t list = bytes.rfind("  Articles available in:");
    ASSERT_NE(list, std::string::npos);
    size_t ff = bytes.rfind('\f', list);
    ASSERT_NE(ff, std::string::npos);
    if (colour) {
      EXPECT_EQ(bytes.compare(ff, 1 + kErase.size(), "\f" + kErase), 0) << bytes.substr(ff, 20);
      // On a terminal that takes the form feed for a line feed the list
      // still starts at the top.
      auto at = door.caller().Find("Articles available in: Banking");
      ASSERT_TRUE(at) << door.caller().Dump();
      EXPECT_EQ(at->row, 2);
    } else {
      EXPECT_EQ(bytes.find("\x1b[", qtest::PastTerminalProbe(bytes)), std::string::npos);
      EXPECT_EQ(bytes.substr(ff, 3), "\f\r\n");
    }
    door.Send("\rQ\r");
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
}

TEST_F(Terminals, Utf8CallerSeesTheBoxesAndTypesBack) {
  qtest::WriteDoorSys(dirs.node());
  PtyCaller::Options options = dirs.CallOptions();
  options.env.push_back("TARNELL_UTF8=on");
  options.callerEncoding = qtest::Encoding::kUtf8;
  PtyCaller door(options);
  size_t from = 0;
  ASSERT_TRUE(Expect(door, kMenuPrompt, from)) << door.caller().Dump();
  auto& s = door.caller();
  // The menu screen's double frame and shaded blocks, as UTF-8.
  EXPECT_NE(door.CallerBytes().find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90"), std::string::npos);
  EXPECT_TRUE(s.Contains("\u2554\u2550\u2550")) << s.Dump();
  EXPECT_TRUE(s.Contains("\u2592\u2592\u2592")) << s.Dump();
  EXPECT_TRUE(IsUtf8(door.CallerBytes()));
  // An e with acute accent typed in UTF-8 is echoed in the field as UTF-8;
  // a euro sign (not in code page 437) is no key at all.
  door.Send("\xE2\x82\xAC\xC3\xA9");
  ASSERT_TRUE(Expect(door, "\xC3\xA9", from)) << s.Dump();
  EXPECT_EQ(door.CallerBytes().find("\xE2\x82\xAC"), std::string::npos);
  auto cursor = s.CursorCol();
  EXPECT_EQ(s.Text(s.CursorRow(), cursor - 1, 1), "\u00e9") << s.Dump();
  door.Send("\r");
  ASSERT_TRUE(Expect(door, "\b \b", from));  // no choice: rubbed out
  door.Send("Q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(IsUtf8(door.CallerBytes()));
}

// A caller's name is chosen at the BBS: its @-codes, macro names and escape
// sequences are shown as text, on the caller's screen (through the menu
// screens' macros, ANSI and @-code) and on the sysop's status row.
TEST_F(Terminals, ANameWithCodesAndEscapesIsShownAsText) {
  dirs.WriteDoorFile("QUILLAN.SCR", "\x1b[1;35mSCR @USER@ / @FIRST@ / @LEFT@\r\nPICK: ");
  dirs.WriteDoorFile("QUILLAN.BBS", "@0E@BBS @USER@ / @FIRST@\r\n@0F@PICK: ");
  // Escape, tab and DEL are removed when DOOR.SYS is read; the rest stays.
  // The 25 characters the field holds.
  const std::string shown = "J@CK @0C@@C@PAUSE@[5m@LEF";
  qtest::WriteDoorSys(dirs.node(), DoorSys().Set(10, "J@CK @0C@@C\x1b@PAUSE@\t\x7f\x1b[5m@LEFT@"));
  PtyCaller::Options options = dirs.CallOptions();
  options.lineOnSecondPty = true;
  PtyCaller door(options);
  size_t from = 0;
  ASSERT_TRUE(Expect(door, "PICK: ", from)) << door.caller().Dump();
  const std::string& bytes = door.CallerBytes();
  EXPECT_NE(bytes.find("SCR " + shown + " / J@CK / "), std::string::npos) << bytes;
  EXPECT_TRUE(door.caller().Contains("SCR " + shown + " / J@CK / ")) << door.caller().Dump();
  EXPECT_EQ(bytes.find("-Pause-"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[5m"), std::string::npos);
  // The sysop's status row shows the name plain.
  ASSERT_TRUE(door.WaitForLocal("User: ", kWait)) << door.local().Dump();
  EXPECT_EQ(door.local().Text(24, 2, 31), "User: " + shown) << door.local().Dump();

  // Colour off: the @-code screen, where the name's codes would act.
  door.Send("C\r");
  size_t toggled = from;
  ASSERT_TRUE(Expect(door, "PICK: ", from)) << door.caller().Dump();
  std::string plain = door.CallerBytes().substr(toggled, from - toggled);
  EXPECT_NE(plain.find("BBS " + shown + " / J@CK\n\r"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("-Pause-"), std::string::npos);
  EXPECT_EQ(plain.find('\f', plain.find("BBS ")), std::string::npos) << plain;
  door.Send("Q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
