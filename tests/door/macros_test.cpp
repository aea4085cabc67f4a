// Macros in displayed lines: the list, the values, the expansion rules, and
// the @PAUSE@ and @MUSTSEND@ words.
#include <gtest/gtest.h>

#include "door/display.h"
#include "door/fake_platform.h"
#include "door/macros.h"
#include "door/output.h"
#include "door/watchdog.h"

namespace tarnell {
namespace {

// JOHN SMITH on node 3 with 42 minutes (and a half) left of 60, who was on
// for 7 minutes before the door; 9:05am on 12/21/26.
struct MacroDoor {
  FakeDoor f;
  MacroDoor(std::string name = "JOHN SMITH", std::string version = "1.00 IM") {
    f.clock.SetNow(LocalTime{2026, 12, 21, 9, 5, 0});
    CallInfo& c = f.door.call;
    c.userName = std::move(name);
    c.nodeNumber = 3;
    c.securityText = "NORMAL";
    c.timeLimitMinutes = 60;
    c.minutesBeforeDoor = 7;
    c.uploadK = 45;
    c.totalUploads = 3;
    c.downloadK = 1320;
    c.totalDownloads = 12;
    c.dailyFileLimit = 99;
    f.door.program.version = std::move(version);
    f.door.watch.callTimer = StartTimer(f.clock, 42 * 60 + 30);
    SetStaticMacros(f.door);
    RefreshMacros(f.door);
  }
  // The line as a display shows it: @PAUSE@ shows its prompt there.
  std::string Expand(std::string line, Flow flow = Flow::kGoesOn) {
    return LineToShow(f.door, line, flow).line.text;
  }
};

TEST(ExpandMacros, ValuesAndRulesTable) {
  struct Case {
    const char* line;
    const char* expanded;
  };
  const Case cases[] = {
      {"Hello @FIRST@, @LEFT@ minutes left", "Hello JOHN, 42 minutes left"},
      {"@USER@ and @USER@", "JOHN SMITH and @USER@"},  // first occurrence only
      {"@user@ @User@", "@user@ @User@"},              // names are case-exact
      {"no macro at all", "no macro at all"},
      {"[@VER@]", "[1.00 IM]"},
      {"@NODE@ @SEC@ @MAXDL@ @MAXDK@", "3 NORMAL 99 0"},
      {"@FROM@|@BBS@", "|"},  // nothing fills them
      {"on @TIMEON@ at @TIME@ on @DATE@", "on 25 at 9:05am on 12/21/26"},
      {"@UPK@/@UPS@ @DOWNK@/@DOWNS@", "45/3 1320/12"},
      {"@LEFT", "@LEFT"},
      {"a@b.com @ @@USER@@", "a@b.com @ @JOHN SMITH@"},
      {"@PAUSE", "@PAUSE"},
  };
  MacroDoor m;
  for (const auto& c : cases) EXPECT_EQ(m.Expand(c.line), c.expanded) << c.line;
}

TEST(ExpandMacros, FirstNameAndVersionPadding) {
  // A name without a blank is its own first name; a short version is padded
  // to 5.
  MacroDoor sysop("SYSOP", "1.0");
  EXPECT_EQ(sysop.Expand("[@FIRST@][@VER@]"), "[SYSOP][1.0  ]");
}

TEST(ExpandMacros, AValueIsTextNeverAName) {
  // A caller who calls himself by a macro's name sees the name as typed,
  // whether it comes later in the list or earlier.
  MacroDoor m("@LEFT@ @PAUSE@ MINUTES");
  ExpandedLine line = ExpandMacros(m.f.door, "@USER@ and @LEFT@", Flow::kGoesOn);
  EXPECT_EQ(line.text, "@LEFT@ @PAUSE@ MINUTES and 42");
  EXPECT_EQ(m.f.screen.RowText(1).find("Pause"), std::string::npos);  // no prompt
  std::vector<bool> literal(line.text.size(), false);
  std::fill(literal.begin(), literal.begin() + 22, true);  // the name
  std::fill(literal.end() - 2, literal.end(), true);       // the minutes
  EXPECT_EQ(line.literal, literal);
  MacroDoor late("X");
  SetMacro(late.f.door, "@MINE@", "@USER@");
  EXPECT_EQ(late.Expand("@MINE@"), "@USER@");
}

TEST(ExpandMacros, LinesStayWithin255Characters) {
  MacroDoor m(std::string(25, 'N'));
  std::string line(250, 'x');
  line.insert(10, "@USER@");
  std::string out = m.Expand(line);
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.substr(10, 25), std::string(25, 'N'));
}

TEST(ExpandMacros, WhileOutputIsStopped) {
  MacroDoor m;
  const Flow cut = Flow::kCutShort;
  EXPECT_EQ(m.Expand("plain text", cut), "plain text");
  EXPECT_EQ(m.Expand("Hello @USER@", cut), "");
  EXPECT_EQ(m.Expand("@0E@colour only", cut), "");
  // The marker is kept for SendRaw, which then sends only what follows it.
  EXPECT_EQ(m.Expand("gone@MUSTSEND@ @USER@", cut), "gone@MUSTSEND@ @USER@");
  // A @PAUSE@ in cut short output shows no prompt.
  FakePort& line = m.f.Remote();
  EXPECT_EQ(m.Expand("@PAUSE@more", cut), "");
  EXPECT_EQ(line.Output(), "");
}

TEST(MacroList, EntriesInOrderReplacedInPlaceAndCut) {
  MacroDoor m;
  Door& d = m.f.door;
  ASSERT_EQ(d.macros.size(), 18u);
  EXPECT_EQ(d.macros[0].name, "@USER@");
  EXPECT_EQ(d.macros[9].name, "@PAUSE@");
  EXPECT_EQ(d.macros[10].name, "@TIMEON@");
  EXPECT_EQ(d.macros[17].name, "@DOWNS@");
  RefreshMacros(d);
  EXPECT_EQ(d.macros.size(), 18u);
  SetMacro(d, "@USER@", std::string(40, 'v'));
  EXPECT_EQ(d.macros[0].value, std::string(30, 'v'));
  SetMacro(d, "@ABCDEFGHIJKLMNOP@", "1");
  SetMacro(d, "@ABCDEFGHIJKLMNOP@", "2");
  ASSERT_EQ(d.macros.size(), 19u);
  EXPECT_EQ(d.macros[18].name, "@ABCDEFGHIJK");
  EXPECT_EQ(d.macros[18].value, "2");
}

TEST(RefreshMacros, TimeOnFollowsTheMinutesLeft) {
  MacroDoor m;
  Door& d = m.f.door;
  EXPECT_EQ(m.Expand("@TIMEON@"), "25");
  m.f.clock.Advance(3 * 60 * 1000);
  RefreshMacros(d);
  EXPECT_EQ(m.Expand("@TIMEON@ @LEFT@"), "28 39");
  TakeFiveMinutes(d);  // F8
  RefreshMacros(d);
  EXPECT_EQ(m.Expand("@TIMEON@ @LEFT@"), "33 34");
  AddFiveMinutes(d);  // F7
  AddFiveMinutes(d);
  RefreshMacros(d);
  EXPECT_EQ(m.Expand("@TIMEON@ @LEFT@"), "23 44");
}

TEST(ExpandMacros, PauseShowsThePromptBeforeTheLine) {
  struct Case {
    const char* key;
    bool stopped;
  };
  for (const Case& c : {Case{"\r", false}, Case{"C", false}, Case{"N", false}, Case{"S", true}}) {
    MacroDoor m;
    FakePort& line = m.f.Remote();
    line.Feed(c.key, m.f.clock.MonotonicMs() + 500);
    ShownLine shown = LineToShow(m.f.door, "before @PAUSE@after @USER@", Flow::kGoesOn);
    EXPECT_EQ(shown.line.text, "before after JOHN SMITH") << c.key;
    Flow expected = c.stopped ? Flow::kCutShort : Flow::kGoesOn;
    EXPECT_EQ(shown.flow, expected) << c.key;
    // Stop cuts the output short for what is sent next, as a key would.
    EXPECT_EQ(OutputFlow(m.f.door), expected) << c.key;
    // Only the prompt went out: the line itself is the display's to send.
    const std::string& out = line.Output();
    EXPECT_EQ(out.rfind("\r\r\x1b[1;31;40m-Pause- ", 0), 0u) << out;
    EXPECT_EQ(out.find("before"), std::string::npos);
  }
}

TEST(ExpandMacros, PauseIsTakenOncePerLine) {
  MacroDoor m;
  FakePort& line = m.f.Remote();
  line.Feed("CC", m.f.clock.MonotonicMs() + 500);
  EXPECT_EQ(m.Expand("@PAUSE@x@PAUSE@"), "x@PAUSE@");
  EXPECT_TRUE(line.CharReady());  // the second C is still waiting
}

}  // namespace
}  // namespace tarnell
