// BBSDEV.DRP line by line: what each line gives the call record, and every
// rule that makes a file malformed (106, with the line and the rule named
// for the sysop).
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "door/drop_file.h"
#include "door/fake_platform.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

// The door's clock reads 09:35:20 local time; in UTC (the zone these tests
// set) that is also the logoff line's zone, so line 11 is an hour away.
std::vector<std::string> BbsDevLines() {
  // Entry n - 1 holds line n, the numbering With() relies on. The list is a complete file the
  // reader accepts, so when a test changes one line and the file is refused, that change is the
  // cause. It has exactly the 19 lines the format needs.
  return {
      "1.0",                   // 1 version
      "socket",                // 2 communications type
      "7",                     // 3 the socket
      "Zo\xC3\xAB",            // 4 alias (UTF-8)
      "u-4711",                // 5 unique key
      "132",                   // 6 width
      "50",                    // 7 height
      "Y",                     // 8 ANSI
      "N",                     // 9 RIP
      "TermX 1.2",             // 10 terminal
      "2026-12-21T10:35:20Z",  // 11 forced logoff
      "UTF-8",                 // 12 encoding
      "en-GB",                 // 13 language
      "BoardSoft 3.1",         // 14 BBS software
      "The Night Desk",        // 15 board name
      "Pat",                   // 16 sysop alias
      "50",                    // 17 access level
      "257",                   // 18 node
      "Y",                     // 19 local display
  };
}

// Puts eol after each line, the last one too, so an empty list gives an empty file. Nothing is
// escaped: a CR inside a line's text reaches the file as it is, which the bare CR case depends on.
std::string Render(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

// Runs the reader with TZ=UTC, put back afterwards.
struct BbsDev : ::testing::Test {
  qtest::TempDir dir;
  // Initialised before the constructor body runs, so it holds the zone from before setenv. It has
  // to be a copy, because setenv may invalidate the pointer getenv returned. An unset TZ is saved
  // as "".
  std::string savedTz = std::getenv("TZ") ? std::getenv("TZ") : "";
  BbsDev() {
    setenv("TZ", "UTC", 1);
    // The C library keeps its own record of the zone, and localtime_r need not look at TZ again
    // without this call.
    tzset();
  }
  ~BbsDev() override {
    // An unset TZ was saved as "", so here the variable is removed; setting it to an empty string
    // would leave a TZ in the environment.
    if (savedTz.empty())
      unsetenv("TZ");
    else
      setenv("TZ", savedTz.c_str(), 1);
    tzset();
  }
  // The sysop's lines of the last Read.
  std::string sysop;
  // The exit code, or -1 when the door goes on.
  int Read(FakeDoor& f, const std::string& content) {
    // The table tests call Read many times on one fixture. Without this, a message from an earlier
    // case could satisfy a later case's search.
    sysop.clear();
    // The callback holds a pointer to this fixture, so the door must not outlive it; the tests
    // keep f local to the test body.
    f.door.platform.sysopLog = [this](std::string_view line) { sysop += std::string(line) + "\n"; };
    f.clock.SetNow(LocalTime{2026, 12, 21, 9, 35, 20});
    std::string path = dir.Write("BBSDEV.DRP", content);
    try {
      ReadBbsDevDrp(f.door, path);
    } catch (const DoorExit& e) {
      // A refused file leaves the reader as a DoorExit exception, turned into a plain value here
      // so that cases can compare it. Other exception types are not caught and fail the test.
      return e.code;
    }
    return -1;
  }
  // Returns a changed copy of the valid file. The numbers are line numbers and must be 1 or more,
  // as n - 1 is used as an index. Changes are applied in order, so a line named twice keeps the
  // last value.
  std::vector<std::string> With(std::vector<std::pair<int, std::string>> changes) {
    auto lines = BbsDevLines();
    for (auto& [n, v] : changes) {
      // A number past the end adds lines, with any gap left empty: changes to 20 and 21 grow the
      // 19 lines to 21.
      if (static_cast<size_t>(n) > lines.size()) lines.resize(static_cast<size_t>(n));
      lines[static_cast<size_t>(n - 1)] = v;
    }
    return lines;
  }
};

TEST_F(BbsDev, ASocketCallFillsTheCallRecord) {
  // Both line endings must give the same record; a CR left on a value would break the exact
  // comparisons below.
  for (const char* eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
    FakeDoor f;
    ASSERT_EQ(Read(f, Render(BbsDevLines(), eol)), -1) << sysop;
    const CallInfo& c = f.door.call;
    EXPECT_EQ(c.commType, 2);
    EXPECT_EQ(c.commHandle, 7);
    EXPECT_TRUE(c.errorCorrecting);
    EXPECT_FALSE(f.door.term.localMode);
    EXPECT_EQ(c.userName, "Zo\x89");  // e with diaeresis in code page 437
    EXPECT_EQ(c.screenColumns, 132);
    EXPECT_EQ(c.screenRows, 50);
    EXPECT_TRUE(f.door.term.ansiEnabled);
    EXPECT_EQ(c.timeLimitMinutes, 60);
    EXPECT_TRUE(c.utf8);
    EXPECT_EQ(c.bbsName, "The Night Desk");
    EXPECT_EQ(c.securityText, "50");
    EXPECT_EQ(c.nodeNumber, 257);
    EXPECT_TRUE(c.localDisplay);
    EXPECT_EQ(c.minutesBeforeDoor, 0);
  }
}

TEST_F(BbsDev, LineRulesTable) {
  struct Case {
    std::vector<std::pair<int, std::string>> changes;
    std::function<void(FakeDoor&, const std::string& sysop)> check;
  };
  const Case cases[] = {
      {{{2, "local"}, {3, ""}},
       [](FakeDoor& f, const std::string&) {
         EXPECT_EQ(f.door.call.commType, 0);
         EXPECT_TRUE(f.door.term.localMode);
         EXPECT_FALSE(f.door.call.errorCorrecting);
       }},
      {{{2, "stdio"}, {3, ""}},
       [](FakeDoor& f, const std::string&) {
         EXPECT_EQ(f.door.call.commType, 1);
         EXPECT_FALSE(f.door.term.localMode);
         EXPECT_FALSE(f.door.call.errorCorrecting);
       }},
      {{{1, "1.12"}, {20, "a line of a later minor version"}, {21, "x"}},
       [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.nodeNumber, 257); }},
      {{{4, "\xE2\x98\x85 Max\x1b[2J"}},  // a star code page 437 lacks; ESC removed
       [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.userName, "? Max[2J"); }},
      {{{4, std::string(30, 'a')}},
       [](FakeDoor& f, const std::string&) {
         // Thirty letters go in and 25 come out: a long alias is cut, not refused.
         EXPECT_EQ(f.door.call.userName, std::string(25, 'a'));
       }},
      {{{8, "N"}}, [](FakeDoor& f, const std::string&) { EXPECT_FALSE(f.door.term.ansiEnabled); }},
      {{{6, "1"}, {7, "65535"}},
       [](FakeDoor& f, const std::string&) {
         // Both ends of the accepted range; 0 and 65536, one step outside, are in the malformed
         // table.
         EXPECT_EQ(f.door.call.screenColumns, 1);
         EXPECT_EQ(f.door.call.screenRows, 65535);
       }},
      {{{10, ""}},
       [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.userName, "Zo\x89"); }},
      // No forced logoff: as long as a local test call.
      {{{11, ""}},
       [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.timeLimitMinutes, 300); }},
      {{{11, "2026-12-21t09:36:20.75z"}},
       [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.timeLimitMinutes, 1); }},
      {{{11, "2026-12-21T09:36:19Z"}},  // 59 seconds: no whole minute
       [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.timeLimitMinutes, 0); }},
      {{{11, "2027-01-01T00:00:00Z"}},
       [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.timeLimitMinutes, 15264); }},
      {{{12, "utf-8"}}, [](FakeDoor& f, const std::string&) { EXPECT_TRUE(f.door.call.utf8); }},
      {{{12, "IBM437"}},
       [](FakeDoor& f, const std::string& told) {
         EXPECT_FALSE(f.door.call.utf8);
         // A known encoding other than UTF-8 turns utf8 off without a word to the sysop about the
         // line.
         EXPECT_EQ(told.find("line 12"), std::string::npos);
       }},
      {{{12, "cp437"}}, [](FakeDoor& f, const std::string&) { EXPECT_FALSE(f.door.call.utf8); }},
      {{{12, "ISO-8859-1"}},
       [](FakeDoor& f, const std::string& told) {
         // An unknown encoding does not end the door: the call goes on as not UTF-8, and the sysop
         // is told why.
         EXPECT_FALSE(f.door.call.utf8);
         EXPECT_NE(told.find("line 12: the character encoding \"ISO-8859-1\" is not "
                             "one the door speaks"),
                   std::string::npos)
             << told;
       }},
      {{{13, ""}, {14, ""}, {16, ""}},
       [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.bbsName, "The Night Desk"); }},
      {{{17, "sysop"}},
       [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.securityText, "sysop"); }},
      {{{18, "0"}}, [](FakeDoor& f, const std::string&) { EXPECT_EQ(f.door.call.nodeNumber, 0); }},
      {{{19, "N"}},
       [](FakeDoor& f, const std::string&) { EXPECT_FALSE(f.door.call.localDisplay); }},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (auto& [n, v] : c.changes) trace += "line " + std::to_string(n) + " = '" + v + "' ";
    SCOPED_TRACE(trace);
    // A new door for each case, so that values set by one row cannot make the next one pass.
    FakeDoor f;
    // Stops the test at the first refused file, since checking a record that was not filled would
    // only hide the reason. The sysop's lines, streamed after Read has run, give that reason.
    ASSERT_EQ(Read(f, Render(With(c.changes))), -1) << sysop;
    c.check(f, sysop);
  }
}

// Neighbouring values pin down the rules. A logoff at 09:35:20, equal to the clock, is already
// past, while the other table accepts one 59 seconds later. An alias of just ESC and BEL counts as
// empty, so control characters are dropped before that check. Version "1" lacks the minor part
// that "1.12" has.
TEST_F(BbsDev, MalformedFilesEndWith106NamingTheLineAndTheRule) {
  struct Case {
    std::string content;
    std::string says;
  };
  auto with = [&](std::vector<std::pair<int, std::string>> changes) {
    return Render(With(std::move(changes)));
  };
  std::vector<Case> cases = {
      {with({{1, "2.0"}}), "line 1 is not format version 1.x"},
      {with({{1, "1"}}), "line 1 is not format version 1.x"},
      {with({{1, "1.x"}}), "line 1 is not format version 1.x"},
      {with({{1, ""}}), "line 1 is not format version 1.x"},
      {with({{2, "telnet"}}), "line 2 is not local, stdio or socket"},
      {with({{2, "Socket"}}), "line 2 is not local, stdio or socket"},
      {with({{3, ""}}), "line 3 is not the socket's descriptor number"},
      {with({{3, "-1"}}), "line 3 is not the socket's descriptor number"},
      {with({{2, "stdio"}, {3, "0"}}), "line 3 is not empty, as it must be for stdio"},
      {with({{4, ""}}), "line 4 is empty: it is the user's alias"},
      {with({{4, "\x1b\x07"}}), "line 4 is empty: it is the user's alias"},
      {with({{5, ""}}), "line 5 is empty: it is the user's unique key"},
      {with({{6, "0"}}), "line 6 is not a number from 1 to 65535"},
      {with({{7, "65536"}}), "line 7 is not a number from 1 to 65535"},
      {with({{6, "80x"}}), "line 6 is not a number from 1 to 65535"},
      {with({{8, "y"}}), "line 8 is not Y or N"},
      {with({{9, ""}}), "line 9 is not Y or N"},
      {with({{11, "2026-12-21 10:35:20"}}), "line 11 is not an RFC 3339 UTC time"},
      {with({{11, "2026-12-21T10:35:20+01:00"}}), "line 11 is not an RFC 3339 UTC time"},
      {with({{11, "2026-02-30T10:35:20Z"}}), "line 11 is not an RFC 3339 UTC time"},
      {with({{11, "2026-12-21T10:35:20.Z"}}), "line 11 is not an RFC 3339 UTC time"},
      {with({{11, "2026-12-21T09:35:20Z"}}), "line 11 is a forced logoff time already past"},
      {with({{11, "2025-12-21T10:35:20Z"}}), "line 11 is a forced logoff time already past"},
      {with({{15, " "}}), "line 15 is empty: it is the board's name"},
      {with({{17, "high"}}), "line 17 is not a number or sysop"},
      {with({{17, "-5"}}), "line 17 is not a number or sysop"},
      {with({{18, "-1"}}), "line 18 is not a node number (0 or more)"},
      {with({{18, ""}}), "line 18 is not a node number (0 or more)"},
      {with({{19, "yes"}}), "line 19 is not Y or N"},
      // The file itself: a byte-order mark, a bare CR, invalid UTF-8, too
      // short, too big.
      {"\xEF\xBB\xBF" + with({}), "starts with a byte-order mark"},
      {with({{5, "u-47\r11"}}), "line 5 ends in a bare CR"},
      {with({{4, "Zo\xEB"}}), "line 4 is not valid UTF-8"},        // Latin-1
      {with({{4, "\xC0\xAF"}}), "line 4 is not valid UTF-8"},      // overlong
      {with({{4, "\xED\xA0\x80"}}), "line 4 is not valid UTF-8"},  // a surrogate
      {with({{4, "\xF8\x88\x80\x80\x80"}}), "line 4 is not valid UTF-8"},
      {with({{4, "ab\xE2\x98"}}), "line 4 is not valid UTF-8"},  // cut short
      {Render({"1.0", "local", ""}), "only 3 lines, BBSDEV.DRP needs 19"},
      {"", "only 0 lines, BBSDEV.DRP needs 19"},
      {with({{10, std::string(70000, 'x')}}), "is larger than 64 KiB"},
  };
  // Each line a BBS may hand over that the door cannot use is refused by name.
  for (const char* type : {"serial", "winserial", "uart", "fossil"})
    cases.push_back({with({{2, type}, {3, "/dev/ttyS0"}}),
                     std::string("line 2 names a ") + type +
                         " line, which the door cannot use (local, stdio or socket)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    FakeDoor f;
    // EXPECT and not ASSERT, so one wrong case does not hide the results of the rest.
    EXPECT_EQ(Read(f, c.content), 106);
    // The path and ": " are part of the search, so the rule must directly follow the file's name
    // in the message.
    EXPECT_NE(sysop.find(dir.Path("BBSDEV.DRP") + ": " + c.says), std::string::npos) << sysop;
  }
}

}  // namespace
}  // namespace tarnell
