// Reading the issue through the real door, started as a BBS starts it, with
// the caller on a pty read back through libvterm: the article list, the
// article on the caller's screen, paging, the menu screens, and the work file
// when the call ends in the middle of an article.
//
// The caller's terminal takes a form feed as a line feed (libvterm does), so
// screens scroll instead of clearing; the checks look for text by column and
// wait for bytes that arrive after a given point of the conversation.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/door_fixture.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 5000;
const char kMenuPrompt[] = "QUILLAN MENU [";

std::string Crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

bool Expect(PtyCaller& door, std::string_view text, size_t& from) {
  return door.WaitForAfter(text, from, kWait);
}

// The lowest row on which `text` starts in column `col`.
std::optional<int> RowAt(qtest::VtermScreen& s, int col, const std::string& text) {
  for (int row = s.rows(); row >= 1; --row)
    if (s.Text(row, col, static_cast<int>(text.size())) == text) return row;
  return std::nullopt;
}

// The headings of a section file by the rule a sysop reads in the sample's
// notes: the line after a line of three blanks, ending in its only colon.
std::vector<std::string> SampleHeadings(const std::string& path) {
  std::string bytes = qtest::ReadWholeFile(path);
  std::vector<std::string> headings;
  size_t pos = 0;
  bool afterBlanks = false;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 2;
    if (afterBlanks && !line.empty() && line.find(':') == line.size() - 1)
      headings.push_back(line.substr(0, line.size() - 1));
    afterBlanks = line == "   " || (afterBlanks && !line.empty() && line.back() == ':');
  }
  return headings;
}

const std::string kThirty = "THIRTY CHARACTERS OF HEADING!!";

std::string LongArticle() {
  std::vector<std::string> lines = {"   ", "A LONG STORY:"};
  for (int i = 1; i <= 59; ++i) lines.push_back("row " + std::to_string(i));
  return Crlf(lines);
}

struct Reading : ::testing::Test {
  DoorDirs dirs;
  Reading() {
    qtest::WriteDoorSys(dirs.node());
    dirs.WriteDoorFile("BANKING.LGR", Crlf({"   ", kThirty + ":", "first text", "", "more first",
                                            "   ", "SECOND STORY:", "second text", "   ",
                                            "THIRD STORY:", "third text", "the very last line"}));
    dirs.WriteDoorFile("TRAVEL.LGR", LongArticle());
  }
  bool WorkFileThere() const { return access((dirs.node() + "/READFILE.TXT").c_str(), F_OK) == 0; }
};

TEST_F(Reading, SectionListAndArticlesOnTheCallersScreen) {
  PtyCaller door(dirs.CallOptions());
  size_t from = 0;
  ASSERT_TRUE(Expect(door, kMenuPrompt, from)) << door.caller().Dump();
  auto& s = door.caller();

  // Section 5 of the sample issue: its headings, numbered, without colons.
  door.Send("5\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from)) << s.Dump();
  std::vector<std::string> headings = SampleHeadings(dirs.door() + "/INSURE.LGR");
  ASSERT_FALSE(headings.empty());
  EXPECT_TRUE(s.Contains("Articles available in: Insurance")) << s.Dump();
  for (size_t j = 0; j < headings.size(); ++j) {
    std::string item(1, '[');
    if (j < 9) item += ' ';
    item += std::to_string(j + 1) + "] " + headings[j].substr(0, 70);
    EXPECT_TRUE(RowAt(s, 5, item)) << item << "\n" << s.Dump();
  }
  door.Send("\r");
  ASSERT_TRUE(Expect(door, kMenuPrompt, from));

  // Section 2, article 1: the heading centred in light cyan, the text indented.
  door.Send("2\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  door.Send("1\r");
  ASSERT_TRUE(Expect(door, "to continue? ", from)) << s.Dump();
  auto row = RowAt(s, 26, kThirty);
  ASSERT_TRUE(row) << s.Dump();
  EXPECT_EQ(s.Text(*row, 1, 25), std::string(25, ' '));
  EXPECT_EQ(s.CellAt(*row, 26).BrightFg(), 14);
  EXPECT_EQ(s.RowText(*row + 1), "");
  EXPECT_EQ(s.RowText(*row + 2), "       first text");
  EXPECT_EQ(s.CellAt(*row + 2, 8).BrightFg(), 11);
  EXPECT_EQ(s.RowText(*row + 4), "       more first");
  EXPECT_EQ(s.RowText(*row + 6), "Press [ENTER] to continue?");
  EXPECT_FALSE(s.Contains("second text"));

  // The last article runs to the file's last line.
  door.Send("\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  door.Send("3\r");
  ASSERT_TRUE(Expect(door, "to continue? ", from));
  auto last = RowAt(s, 1, "       the very last line");
  ASSERT_TRUE(last) << s.Dump();
  EXPECT_EQ(s.RowText(*last - 1), "       third text");
  door.Send("\r\r");
  ASSERT_TRUE(Expect(door, kMenuPrompt, from));
  door.Send("Q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(Reading, ALongArticlePagesAndTheCallerChoosesHowToGoOn) {
  PtyCaller door(dirs.CallOptions());
  size_t from = 0;
  ASSERT_TRUE(Expect(door, kMenuPrompt, from));
  door.Send("15\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  struct Case {
    const char* answer;
    bool rest;  // whether the rest of the article follows the answer
  };
  for (const Case& c : {Case{"N", true}, Case{"S", false}, Case{" ", false}}) {
    door.Send("1\r");
    ASSERT_TRUE(Expect(door, "]top? ", from)) << c.answer;
    size_t pause = from;
    const std::string& bytes = door.CallerBytes();
    // 22 rows: the heading, its empty line and rows 1 to 20.
    size_t heading = bytes.rfind("A LONG STORY", pause);
    EXPECT_NE(bytes.find("row 20\r\n", heading), std::string::npos);
    EXPECT_EQ(bytes.find("row 21\r\n", heading), std::string::npos);
    EXPECT_TRUE(door.caller().Contains("-Pause- [C]ontinue, [N]onStop, [S]top?"));
    door.Send(c.answer);
    ASSERT_TRUE(Expect(door, "to continue? ", from)) << c.answer;
    std::string after = door.CallerBytes().substr(pause, from - pause);
    EXPECT_EQ(after.find("-Pause-"), std::string::npos) << c.answer;
    if (c.rest) {
      EXPECT_NE(after.find("row 21\r\n"), std::string::npos);
      EXPECT_NE(after.find("row 59\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(after.find("row "), std::string::npos) << c.answer;
    }
    door.Send("\r");
    ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  }
  door.Send("\rQ\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(Reading, MenuScreensByColourWithTheirMacros) {
  dirs.WriteDoorFile("QUILLAN.SCR", "\x1b[1;35mSCR SCREEN @USER@\r\n\x1b[0mPICK: ");
  dirs.WriteDoorFile("QUILLAN.BBS",
                     "@0E@BBS SCREEN for @USER@ (@FIRST@) @LEFT@ left at @TIME@ on @DATE@\r\n"
                     "@0F@PICK: ");
  PtyCaller door(dirs.CallOptions());
  size_t from = 0;
  ASSERT_TRUE(Expect(door, "PICK: ", from)) << door.caller().Dump();
  auto& s = door.caller();
  // With colour, the ANSI screen as it stands, macros filled in.
  EXPECT_NE(door.CallerBytes().find("\x1b[1;35mSCR SCREEN JOHN SMITH\n\r\x1b[0mPICK: "),
            std::string::npos);
  auto scr = s.Find("SCR SCREEN JOHN SMITH");
  ASSERT_TRUE(scr);
  EXPECT_EQ(s.CellAt(scr->row, scr->col).BrightFg(), 13);
  EXPECT_EQ(door.CallerBytes().find(kMenuPrompt), std::string::npos);

  // Colour off: the @-code screen, no colour at all.
  door.Send("C\r");
  size_t toggled = from;
  ASSERT_TRUE(Expect(door, "PICK: ", from)) << s.Dump();
  std::string plain = door.CallerBytes().substr(toggled, from - toggled);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      plain, m,
      std::regex("BBS SCREEN for JOHN SMITH \\(JOHN\\) ([0-9]+) left at "
                 "(1[0-2]|[1-9]):[0-5][0-9](am|pm) on [01][0-9]/[0-3][0-9]/[0-9][0-9]\n\rPICK: ")))
      << plain;
  int left = std::stoi(m[1]);
  EXPECT_TRUE(left == 59 || left == 60) << left;
  EXPECT_EQ(plain.find("\x1b[", plain.find("BBS SCREEN")), std::string::npos) << plain;
  door.Send("Q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(Reading, AKeyDuringTheMenuScreenGivesTheLongPromptAndKeepsTheKey) {
  // A screen far longer than the line holds in transit, so the key arrives
  // while the door is still sending it.
  std::string big;
  for (int i = 1; i <= 20000; ++i) big += "\x1b[1;32mscreen line " + std::to_string(i) + "\r\n";
  dirs.WriteDoorFile("QUILLAN.SCR", big);
  PtyCaller door(dirs.CallOptions());
  size_t from = 0;
  ASSERT_TRUE(Expect(door, "screen line 1\n\r", from));
  door.Send("x");
  ASSERT_TRUE(Expect(door, kMenuPrompt, from)) << door.caller().Dump();
  EXPECT_EQ(door.CallerBytes().find("screen line 20000"), std::string::npos);
  // The one-character field, then the key itself as the answer's start.
  ASSERT_TRUE(Expect(
      door, "C D Q\x1b[1;33;40m]: ? \x1b[1;33m[\x1b[1;37m \x1b[1;33m]\x1b[2D\x1b[1;37m", from));
  ASSERT_TRUE(Expect(door, "x", from));
  door.Send("\r");
  ASSERT_TRUE(Expect(door, "\b \b", from));  // X is no choice: rubbed out
  door.Send("Q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(Reading, ASectionReplacedBetweenTheListAndTheArticle) {
  // The day's issue is put in by rename while the caller looks at the list:
  // the article chosen from it comes whole, and the next list is the new
  // file's.
  PtyCaller door(dirs.CallOptions());
  size_t from = 0;
  ASSERT_TRUE(Expect(door, kMenuPrompt, from));
  door.Send("2\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  std::string fresh =
      dirs.WriteDoorFile(".fresh", Crlf({"   ", "TOMORROW'S NEWS:", std::string(60, 'n'),
                                         "new text", "   ", "MORE OF TOMORROW:", "more new"}));
  ASSERT_EQ(rename(fresh.c_str(), (dirs.door() + "/BANKING.LGR").c_str()), 0);
  door.Send("1\r");
  size_t start = from;
  ASSERT_TRUE(Expect(door, "to continue? ", from)) << door.caller().Dump();
  std::string article = door.CallerBytes().substr(start, from - start);
  EXPECT_NE(article.find(kThirty), std::string::npos) << article;
  EXPECT_NE(article.find("       first text\r\n       \r\n       more first\r\n"),
            std::string::npos)
      << article;
  EXPECT_EQ(article.find("new"), std::string::npos) << article;
  door.Send("\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  EXPECT_TRUE(RowAt(door.caller(), 5, "[ 1] TOMORROW'S NEWS")) << door.caller().Dump();
  door.Send("2\r");
  ASSERT_TRUE(Expect(door, "       more new\r\n", from)) << door.caller().Dump();
  door.Send("\r\rQ\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(Reading, TwoDoorsInOneNodeDirectoryEachShowTheirOwnArticle) {
  // Two nodes set up with the same directory, both reading all the time:
  // each caller sees every time the whole article asked for, never the
  // other's and never an empty one, though both go through READFILE.TXT.
  std::vector<std::string> lines;
  for (const char* who : {"ALPHA", "BETA"}) {
    lines.push_back("   ");
    lines.push_back(std::string(who) + " STORY:");
    for (int i = 1; i <= 15; ++i) lines.push_back(std::string(who) + " line " + std::to_string(i));
  }
  dirs.WriteDoorFile("ENERGY.LGR", Crlf(lines));
  struct Reader {
    std::unique_ptr<PtyCaller> door;
    std::string mine, other;
    size_t from = 0;
  };
  Reader readers[2] = {{std::make_unique<PtyCaller>(dirs.CallOptions()), "ALPHA", "BETA"},
                       {std::make_unique<PtyCaller>(dirs.CallOptions()), "BETA", "ALPHA"}};
  for (Reader& r : readers) {
    ASSERT_TRUE(Expect(*r.door, kMenuPrompt, r.from)) << r.door->caller().Dump();
    r.door->Send("3\r");
    ASSERT_TRUE(Expect(*r.door, "Enter Topic to read? ", r.from));
  }
  constexpr int kReadings = 500;
  for (int n = 0; n < kReadings; ++n) {
    // Both doors are asked at once, so their work files overlap in time.
    for (Reader& r : readers) r.door->Send(r.mine == "ALPHA" ? "1\r" : "2\r");
    for (Reader& r : readers) {
      size_t start = r.from;
      ASSERT_TRUE(Expect(*r.door, "to continue? ", r.from)) << r.mine << " reading " << n;
      std::string shown = r.door->CallerBytes().substr(start, r.from - start);
      ASSERT_NE(shown.find(r.mine + " STORY"), std::string::npos) << r.mine << " " << n << shown;
      ASSERT_NE(shown.find(r.mine + " line 15\r\n"), std::string::npos) << r.mine << " " << n;
      ASSERT_EQ(shown.find(r.other), std::string::npos) << r.mine << " " << n << shown;
      r.door->Send("\r");
      ASSERT_TRUE(Expect(*r.door, "Enter Topic to read? ", r.from)) << r.mine << " " << n;
    }
  }
  for (Reader& r : readers) {
    r.door->Send("\rQ\r");
    auto status = r.door->WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
  EXPECT_FALSE(WorkFileThere());
}

TEST_F(Reading, TheWorkFileGoesWhenTheCallerHangsUpMidPage) {
  PtyCaller door(dirs.CallOptions());
  size_t from = 0;
  ASSERT_TRUE(Expect(door, kMenuPrompt, from));
  door.Send("15\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  door.Send("1\r");
  ASSERT_TRUE(Expect(door, "-Pause- ", from));
  EXPECT_TRUE(WorkFileThere());
  door.HangUp();
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status) << "the door did not end after the hang-up";
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(WorkFileThere());
}

TEST_F(Reading, ASectionDeletedAfterTheMenuFoundItEndsWithTheDosError) {
  PtyCaller door(dirs.CallOptions());
  size_t from = 0;
  ASSERT_TRUE(Expect(door, kMenuPrompt, from));
  door.Send("15\r");
  ASSERT_TRUE(Expect(door, "Enter Topic to read? ", from));
  ASSERT_EQ(unlink((dirs.door() + "/TRAVEL.LGR").c_str()), 0);
  door.Send("1\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 2);  // file not found
  EXPECT_FALSE(WorkFileThere());
  // The line is left as the door found it: a terminal in its usual modes.
  int fd = open(door.LinePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_oflag & OPOST);
}

}  // namespace
