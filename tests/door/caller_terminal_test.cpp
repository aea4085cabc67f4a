// Finding out the caller's terminal: the cursor reports read out of the
// caller's bytes wherever the reads cut them, the probe on a scripted line
// (a UTF-8 terminal, a code-page-437 one, one that answers nothing, a
// caller who types meanwhile, a hang-up), the telnet terminal-type names,
// and the order of the sources.
#include "door/caller_terminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "door/cursor_probe.h"
#include "serial/fake_port.h"
#include "serial/telnet_codec.h"
#include "serial/telnet_port.h"
#include "support/fake_clock.h"

namespace tarnell {
namespace {

using namespace telnet;

// Builds a byte string from int values, so that telnet bytes above 127 can be listed by name
// without a cast at each use. The length comes from the list, so a 0 byte stays in the string,
// where a plain C literal would end at it.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The reader splits the caller's bytes in two: cursor reports are counted, and the rest must come
// back from Typed() unchanged and in order. Broken or surplus reports count as keys, so nothing
// typed is lost.
TEST(CursorReportReader, TakesTheReportsOutOfTheCallersBytes) {
  struct Case {
    const char* what;
    std::string in;
    int reports;
    // Column of the second report. Rows with fewer than two reports hold 0 here, and the loop does
    // not compare it.
    int col2;
    std::string typed;
  };
  // In the second row the reports 5;1 and 5;3 are lifted out, which leaves "abc" and a second
  // column of 3. In the ESC row the first ESC turns out to be a key as soon as another ESC
  // follows, and the second one still opens a report.
  const Case cases[] = {
      {"two reports", "\x1b[5;1R\x1b[5;2R", 2, 2, ""},
      {"keys before, between and after", "a\x1b[5;1Rb\x1b[5;3Rc", 2, 3, "abc"},
      {"a cursor key is a key", "\x1b[A\x1b[1;1R", 1, 0, "\x1b[A"},
      {"an ESC alone, then a report", "\x1b\x1b[1;1R", 1, 0, "\x1b"},
      {"no semicolon is no report", "\x1b[12R", 0, 0, "\x1b[12R"},
      {"an overlong sequence is keys", "\x1b[" + std::string(20, '1') + ";1R", 0, 0,
       "\x1b[" + std::string(20, '1') + ";1R"},
      {"a third report is keys", "\x1b[1;1R\x1b[1;2R\x1b[1;3R", 2, 2, "\x1b[1;3R"},
      {"half a report at the end is keys", "\x1b[1;1R\x1b[2", 1, 0, "\x1b[2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole, and one byte at a time: the reader keeps its state between
    // reads, however the bytes were cut.
    CursorReportReader whole;
    for (char ch : c.in) whole.Feed(static_cast<uint8_t>(ch));
    // Finish comes before the checks because a row may end inside a sequence: after ESC [ 2 only
    // the end of the input settles that these bytes were keys.
    whole.Finish();
    EXPECT_EQ(whole.Reports(), c.reports);
    EXPECT_EQ(whole.Typed(), c.typed);
    if (c.reports == 2) {
      EXPECT_EQ(whole.Second().col, c.col2);
    }
  }
  // A thousand plain keys overrun the store for typed text. The surplus is dropped, the size stops
  // at kTypedMax, and TypedFull lets the user of the reader see it.
  CursorReportReader bounded;
  for (int i = 0; i < 1000; ++i) bounded.Feed('x');
  EXPECT_EQ(bounded.Typed().size(), CursorReportReader::kTypedMax);
  EXPECT_TRUE(bounded.TypedFull());
}

// A scripted line on a fake clock. The order of the members matters: port and start are both
// initialised from clock, so clock has to be declared first.
struct Line {
  FakeClock clock;
  FakePort port{clock};
  int64_t start = clock.MonotonicMs();
  // The terminal's answer arrives `ms` after the probe went out.
  void Answer(std::string_view bytes, int64_t ms) { port.Feed(bytes, start + ms); }
  int64_t Elapsed() { return clock.MonotonicMs() - start; }
};

// The verdict is the difference between the two reported columns: 10 to 11 is one column, so the
// probe's character was read as UTF-8; 10 to 12 is two, so its bytes were shown as two glyphs. A
// report from another row, as in 3;80 then 4;2, can't be subtracted and counts as no answer.
TEST(CursorProbe, TellsUtf8FromCodePage437ByTheColumnMoved) {
  using Pieces = std::vector<std::pair<std::string, int64_t>>;  // bytes, ms after the probe
  struct Case {
    const char* what;
    Pieces answer;
    bool answered, utf8;
    // What must follow the probe's bytes to wipe them from the screen: one rubout for one column,
    // two for two. Without a usable answer the width is unknown, and two columns are wiped.
    std::string erase;
  };
  const Case cases[] = {
      {"UTF-8: one column", {{"\x1b[3;10R\x1b[3;11R", 30}}, true, true, "\b \b"},
      {"code page 437: two glyphs", {{"\x1b[3;10R\x1b[3;12R", 30}}, true, false, "\b\b  \b\b"},
      {"split over reads", {{"\x1b[3;1", 30}, {"0R\x1b[3;", 60}, {"11R", 90}}, true, true, "\b \b"},
      {"one report only", {{"\x1b[3;10R", 30}}, false, false, "\b\b  \b\b"},
      {"a wrap to the next row", {{"\x1b[3;80R\x1b[4;2R", 30}}, false, false, "\b\b  \b\b"},
      {"nothing at all", {}, false, false, "\b\b  \b\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line l;
    for (const auto& [bytes, ms] : c.answer) l.Answer(bytes, ms);
    auto r = RunCursorProbe(l.port, l.clock, nullptr);
    // An empty result stands for a lost line, as the hang-up test below shows. A silent terminal
    // must still give a result, with answered false.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->answered, c.answered);
    EXPECT_EQ(r->utf8, c.utf8);
    EXPECT_EQ(r->typed, "");
    EXPECT_EQ(l.port.Output(), std::string(kProbeBytes) + c.erase);
    // Answered, it ends with the answers; silent, after a second.
    EXPECT_LE(l.Elapsed(), c.answered ? 90 : kProbeWaitMs);
  }
}

// Keys may fall before and between the reports: Q arrives at 5 ms and Enter at 25 ms, around the
// first report at 20 ms. Both must be handed back in that order, or the caller's typing would
// vanish into the probe. A hang-up during the wait gives an empty result instead.
TEST(CursorProbe, KeepsTheKeysTypedMeanwhileAndSeesAHangUp) {
  Line l;
  l.Answer("Q", 5);
  l.Answer("\x1b[1;1R", 20);
  l.Answer("\r", 25);
  l.Answer("\x1b[1;3R", 40);
  auto r = RunCursorProbe(l.port, l.clock, nullptr);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->answered);
  EXPECT_EQ(r->typed, "Q\r");
  Line gone;
  gone.port.HangUp(gone.start + 100);
  EXPECT_FALSE(RunCursorProbe(gone.port, gone.clock, nullptr));
}

// The answer has three values: true, false, or nullopt for a name that settles nothing, such as
// vt100, and leaves the decision to the next source. Upper and lower case count the same, as XTERM
// and SyncTERM show.
TEST(CallerTerminal, TerminalTypeNames) {
  struct Case {
    const char* name;
    std::optional<bool> utf8;
  };
  const Case cases[] = {
      {"xterm-256color", true}, {"XTERM", true},         {"linux", true},
      {"screen.xterm", true},   {"tmux-256color", true}, {"rxvt-unicode", true},
      {"alacritty", true},      {"xterm-kitty", true},   {"foot", true},
      {"vt220", true},          {"en_US.UTF-8", true},   {"utf8", true},
      {"syncterm", false},      {"SyncTERM", false},     {"ansi", false},
      {"ANSI-BBS", false},      {"pcansi", false},       {"cterm", false},
      {"NetRunner", false},     {"vt100", std::nullopt}, {"dumb", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ForTerminalType(c.name), c.utf8) << c.name;
}

TEST(CallerTerminal, TheFirstSourceThatSpeaksDecides) {
  // Column 1 to column 2 is one column moved, so the probe would say UTF-8. The answer is fed in
  // each row, including those where an earlier source must win without asking.
  const std::string utf8Answer = "\x1b[1;1R\x1b[1;2R";
  struct Case {
    const char* what;
    const char* forced;
    bool bbsDevUtf8;  // BBSDEV.DRP gave an encoding; UTF-8 or not
    bool bbsDev;
    bool utf8;
    std::string reason;
    bool probed;
  };
  const Case cases[] = {
      {"forced on", "on", false, false, true, "TARNELL_UTF8", false},
      {"forced off over BBSDEV.DRP", "off", true, true, false, "TARNELL_UTF8", false},
      {"auto leaves it to the call", "auto", false, false, true, "cursor report", true},
      {"BBSDEV.DRP", nullptr, false, true, false, "BBSDEV.DRP", false},
      {"the probe", nullptr, false, false, true, "cursor report", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line l;
    l.Answer(utf8Answer, 10);
    CallInfo call;
    // encodingGiven decides whether call.utf8 counts at all. In the last row both are false and
    // the probe still chooses UTF-8.
    call.encodingGiven = c.bbsDev;
    call.utf8 = c.bbsDevUtf8;
    auto choice = ChooseCallerTerminal(l.port, l.clock, call, c.forced);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->utf8, c.utf8);
    EXPECT_EQ(choice->reason, c.reason);
    // Output on the line shows that the probe ran. A forced setting or BBSDEV.DRP must decide
    // without sending the caller a byte.
    EXPECT_EQ(!l.port.Output().empty(), c.probed);
  }
  // With no source speaking, the choice falls back to code page 437, and the log line gives the
  // missing report as the reason.
  Line silent;
  auto choice = ChooseCallerTerminal(silent.port, silent.clock, CallInfo{}, nullptr);
  ASSERT_TRUE(choice);
  EXPECT_EQ(TerminalChoiceLine(*choice), "caller's terminal: code page 437 (no cursor report)");
}

// A telnet client names its terminal after the door asks; the wait for the
// name ends as soon as it and the probe's answers are in.
TEST(CallerTerminal, ATelnetTerminalTypeOutranksTheProbe) {
  struct Case {
    const char* what;
    std::string answer;
    bool utf8;
    std::string reason;
  };
  // Wraps a name as the client's terminal-type reply: IAC SB, the option, 0 for IS, the name, then
  // IAC SE.
  auto Is = [](std::string_view name) {
    return B({kIac, kSb, kTtype, 0}) + std::string(name) + B({kIac, kSe});
  };
  const std::string will = B({kIac, kWill, kTtype});
  // Two columns moved, so the probe alone would choose code page 437. A UTF-8 result in the first
  // row can therefore come only from the terminal's name.
  const std::string cp437Answer = "\x1b[1;1R\x1b[1;3R";
  const Case cases[] = {
      {"a UTF-8 name over a code-page-437 answer", will + cp437Answer, true,
       "terminal type xterm-256color"},
      {"an unknown name leaves it to the probe", will + cp437Answer, false, "cursor report"},
      {"refused: the probe decides", B({kIac, kWont, kTtype}) + cp437Answer, false,
       "cursor report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    auto inner = std::make_unique<FakePort>(clock);
    // The telnet port takes ownership of inner below. This reference stays good because line lives
    // until the end of the loop body.
    FakePort& wire = *inner;
    int64_t start = clock.MonotonicMs();
    TelnetPort line(std::move(inner), clock);
    wire.Feed(c.answer, start + 20);
    // The name comes a round trip after the door's SEND.
    if (c.reason.find("terminal type") == 0) wire.Feed(Is("xterm-256color"), start + 200);
    // Only the row that agreed with WILL gets the unknown name. The refusing row gets none, so
    // there the wait has to end without it.
    if (c.reason == "cursor report" && c.answer.find(will) == 0)
      wire.Feed(Is("vt100"), start + 200);
    auto choice = ChooseCallerTerminal(line, clock, CallInfo{}, nullptr);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->utf8, c.utf8);
    EXPECT_EQ(choice->reason, c.reason);
    // The last byte arrives at 200 ms at the latest, so reaching kProbeWaitMs would mean the wait
    // ran its full time although all answers were in.
    EXPECT_LT(clock.MonotonicMs() - start, kProbeWaitMs);
  }
}

}  // namespace
}  // namespace tarnell
