// DORINFOx.DEF and CHAIN.TXT line by line: what each line gives the call
// record, the node from DORINFOx.DEF's name and from WWIV_INSTANCE, and the
// rules that make a file malformed (106, line and rule named for the sysop).
#include <gtest/gtest.h>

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

using Changes = std::vector<std::pair<int, std::string>>;

// Feeds ReadDorInfoDef and ReadChainTxt one written file at a time and checks the call record, the
// terminal flags or the message sent to the sysop log. The two sample vectors are good files;
// Render swaps in changes addressed by line number and joins the lines, and Reader::Read writes
// the text, picks the reader by file name and returns the exit code or -1. The name matters beyond
// that choice, since a DORINFO file's node comes from it. WWIV_INSTANCE is process-wide, so the
// tests that check a CHAIN.TXT node set or clear it first.
std::vector<std::string> DorInfoLines() {
  return {"THE NIGHT DESK",
          "PAT",
          "MARR",
          "COM1",
          "38400 BAUD,N,8,1",
          "0",
          "JANE",
          "DOE",
          "SPRINGFIELD, IL",
          "1",
          "50",
          "45",
          "-1"};
}

// WWIV's own commented example, with a caller of ours.
std::vector<std::string> ChainLines() {
  // An entry's place is its line number: 2 is the alias, 3 the real name, 9 and 10 the screen
  // size, 11 the security, 14 ANSI, 15 a remote caller, 16 the seconds left and 20 the rate. An
  // entry added in the middle would shift the lines that the tables below change.
  return {"1",
          "MRBILL",
          "Bill Smith",
          "",
          "21",
          "M",
          "  16097.00",
          "05/19/89",
          "80",
          "25",
          "255",
          "1",
          "1",
          "1",
          "1",
          "   2225.78",
          "F:\\WWIV\\GFILES\\",
          "F:\\WWIV\\DATA\\",
          "890519.LOG",
          "2400",
          "2",
          "MrBill's Abode",
          "MrBill",
          "83680",
          "554",
          "5050",
          "22",
          "42",
          "1",
          "8N1",
          "2400",
          "7400"};
}

// Takes the lines by value, so the caller's vector stays as it was. Line numbers in the changes
// start at 1, and if a number appears twice the later change wins.
std::string Render(std::vector<std::string> lines, const Changes& changes,
                   const char* eol = "\r\n") {
  for (auto& [n, v] : changes) {
    if (static_cast<size_t>(n) > lines.size()) lines.resize(static_cast<size_t>(n));
    lines[static_cast<size_t>(n - 1)] = v;
  }
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

// Holds what the readers report to the sysop. The door itself is passed to Read, so each test
// decides when to start with a fresh one.
struct Reader : ::testing::Test {
  qtest::TempDir dir;
  std::string sysop;
  // Reads the file by its reader; the exit code, or -1 when the door goes on.
  int Read(FakeDoor& f, const std::string& name, const std::string& content) {
    // Cleared for each read, so a message from an earlier case cannot satisfy a later search.
    sysop.clear();
    // The lambda keeps the fixture's this. That holds because each FakeDoor here is a local of a
    // test body and is gone before the fixture.
    f.door.platform.sysopLog = [this](std::string_view line) { sysop += std::string(line) + "\n"; };
    std::string path = dir.Write(name, content);
    try {
      // An exact, case-sensitive comparison: other names, dorinfoc.def among them, go to the
      // DORINFO reader.
      if (name == "CHAIN.TXT")
        ReadChainTxt(f.door, path);
      else
        ReadDorInfoDef(f.door, path);
    } catch (const DoorExit& e) {
      return e.code;
    }
    return -1;
  }
};

TEST_F(Reader, DorInfoFillsTheCallRecord) {
  // Both endings must give the same record; a CR left on a line would show in text such as the
  // location.
  for (const char* eol : {"\r\n", "\n"}) {
    FakeDoor f;
    ASSERT_EQ(Read(f, "DORINFO1.DEF", Render(DorInfoLines(), {}, eol)), -1) << sysop;
    const CallInfo& c = f.door.call;
    EXPECT_EQ(c.bbsName, "THE NIGHT DESK");
    EXPECT_EQ(c.commType, 1);
    // The port number less one, so COM1 is 0.
    EXPECT_EQ(c.portIndex, 0);
    EXPECT_FALSE(f.door.term.localMode);
    EXPECT_EQ(c.baudRate, 38400);
    EXPECT_EQ(c.charsPerSecond, 3840);
    EXPECT_EQ(c.parity, Parity::kNone);
    EXPECT_EQ(c.dataBits, 8);
    EXPECT_EQ(c.userName, "JANE DOE");
    EXPECT_EQ(c.location, "SPRINGFIELD, IL");
    EXPECT_TRUE(f.door.term.ansiEnabled);
    EXPECT_EQ(c.securityText, "50");
    EXPECT_EQ(c.timeLimitMinutes, 45);
    // This 1 comes from the name DORINFO1.DEF, not from a line of the file.
    EXPECT_EQ(c.nodeNumber, 1);
  }
}

TEST_F(Reader, DorInfoLineRulesAndTheNodeFromTheName) {
  struct Case {
    std::string name;
    Changes changes;
    std::function<void(const Door&)> check;
  };
  const Case cases[] = {
      {"DORINFO1.DEF",
       {{4, "COM0"}},
       [](const Door& d) {
         EXPECT_TRUE(d.term.localMode);
         EXPECT_EQ(d.call.commType, 0);
       }},
      {"DORINFO1.DEF", {{4, "COM2:"}}, [](const Door& d) { EXPECT_EQ(d.call.portIndex, 1); }},
      {"DORINFO1.DEF",
       {{5, "19200 BAUD,E,7,1"}},
       [](const Door& d) {
         EXPECT_EQ(d.call.baudRate, 19200);
         EXPECT_EQ(d.call.parity, Parity::kEven);
         EXPECT_EQ(d.call.dataBits, 7);
         EXPECT_EQ(d.call.stopBits, 1);
       }},
      {"DORINFO1.DEF",
       {{5, "0 BAUD,N,8,1"}},
       [](const Door& d) {
         EXPECT_EQ(d.call.baudRate, 0);
         EXPECT_EQ(d.call.charsPerSecond, 0);
       }},
      {"DORINFO1.DEF", {{5, "57600"}}, [](const Door& d) { EXPECT_EQ(d.call.baudRate, 57600); }},
      // An alias alone: no last name.
      {"DORINFO1.DEF",
       {{7, "NIGHTOWL"}, {8, ""}},
       [](const Door& d) { EXPECT_EQ(d.call.userName, "NIGHTOWL"); }},
      {"DORINFO1.DEF",
       {{7, "ALEXANDRA\x1b"}, {8, "KONSTANTINOPOULOS-WARD"}},
       [](const Door& d) { EXPECT_EQ(d.call.userName, "ALEXANDRA KONSTANTINOPOUL"); }},
      {"DORINFO1.DEF", {{10, "0"}}, [](const Door& d) { EXPECT_FALSE(d.term.ansiEnabled); }},
      {"DORINFO1.DEF", {{10, "2"}}, [](const Door& d) { EXPECT_TRUE(d.term.ansiEnabled); }},
      {"DORINFO1.DEF", {{13, ""}}, [](const Door& d) { EXPECT_EQ(d.call.timeLimitMinutes, 45); }},
      {"DORINFO7.DEF", {}, [](const Door& d) { EXPECT_EQ(d.call.nodeNumber, 7); }},
      {"DORINFO0.DEF", {}, [](const Door& d) { EXPECT_EQ(d.call.nodeNumber, 10); }},
      {"dorinfoc.def", {}, [](const Door& d) { EXPECT_EQ(d.call.nodeNumber, 13); }},
      {"DORINFOZ.DEF", {}, [](const Door& d) { EXPECT_EQ(d.call.nodeNumber, 36); }},
  };
  for (const Case& c : cases) {
    // Cases without changes test the file name alone, and for them changes[0] would not exist.
    SCOPED_TRACE(c.name + (c.changes.empty() ? "" : " line " + std::to_string(c.changes[0].first)));
    FakeDoor f;
    ASSERT_EQ(Read(f, c.name, Render(DorInfoLines(), c.changes)), -1) << sysop;
    c.check(f.door);
  }
  // Twelve lines are enough: the FOSSIL flag is not used.
  auto lines = DorInfoLines();
  lines.resize(12);
  FakeDoor f;
  EXPECT_EQ(Read(f, "DORINFO1.DEF", Render(lines, {})), -1) << sysop;
}

TEST_F(Reader, ChainTxtFillsTheCallRecord) {
  // A value inherited from the shell would become the node and break the check for 0.
  unsetenv("WWIV_INSTANCE");
  for (const char* eol : {"\r\n", "\n"}) {
    FakeDoor f;
    ASSERT_EQ(Read(f, "CHAIN.TXT", Render(ChainLines(), {}, eol)), -1) << sysop;
    const CallInfo& c = f.door.call;
    EXPECT_EQ(c.userName, "Bill Smith");
    EXPECT_EQ(c.screenColumns, 80);
    EXPECT_EQ(c.screenRows, 25);
    EXPECT_EQ(c.securityText, "255");
    EXPECT_TRUE(f.door.term.ansiEnabled);
    EXPECT_EQ(c.commType, 1);
    EXPECT_FALSE(f.door.term.localMode);
    // Whole minutes, rounded down: 37 * 60 = 2220, and the remaining 5.78 seconds are dropped.
    EXPECT_EQ(c.timeLimitMinutes, 37);  // 2225.78 seconds
    EXPECT_EQ(c.baudRate, 2400);
    EXPECT_EQ(c.charsPerSecond, 240);
    // Line 32 is the BBS's WWIVnet address, not its node.
    EXPECT_EQ(c.nodeNumber, 0);
  }
}

TEST_F(Reader, ChainTxtLineRulesAndTheInstance) {
  struct Case {
    Changes changes;
    std::function<void(const Door&)> check;
  };
  const Case cases[] = {
      {{{3, ""}}, [](const Door& d) { EXPECT_EQ(d.call.userName, "MRBILL"); }},
      {{{3, "  "}, {2, "\x1bNIGHT OWL"}},
       [](const Door& d) { EXPECT_EQ(d.call.userName, "NIGHT OWL"); }},
      {{{14, "0"}}, [](const Door& d) { EXPECT_FALSE(d.term.ansiEnabled); }},
      {{{15, "0"}},
       [](const Door& d) {
         EXPECT_TRUE(d.term.localMode);
         EXPECT_EQ(d.call.commType, 0);
       }},
      {{{16, "59"}}, [](const Door& d) { EXPECT_EQ(d.call.timeLimitMinutes, 0); }},
      {{{16, "3600.00"}}, [](const Door& d) { EXPECT_EQ(d.call.timeLimitMinutes, 60); }},
      {{{20, "KB"}},
       [](const Door& d) {
         // KB is accepted in place of a rate and leaves both speeds at 0.
         EXPECT_EQ(d.call.baudRate, 0);
         EXPECT_EQ(d.call.charsPerSecond, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.changes[0].first));
    FakeDoor f;
    ASSERT_EQ(Read(f, "CHAIN.TXT", Render(ChainLines(), c.changes)), -1) << sysop;
    c.check(f.door);
  }
  // The instance the BBS runs the door for is its node.
  setenv("WWIV_INSTANCE", "3", 1);
  FakeDoor f;
  // EXPECT and not ASSERT: a fatal failure would return before unsetenv and leave the variable set
  // for later tests.
  EXPECT_EQ(Read(f, "CHAIN.TXT", Render(ChainLines(), {})), -1);
  unsetenv("WWIV_INSTANCE");
  EXPECT_EQ(f.door.call.nodeNumber, 3);
  // Twenty lines hold all the door reads.
  auto lines = ChainLines();
  lines.resize(20);
  FakeDoor g;
  EXPECT_EQ(Read(g, "CHAIN.TXT", Render(lines, {})), -1) << sysop;
}

// Each case breaks one rule of a good file or cuts it short, so the message expected can only be
// about that line or the length.
TEST_F(Reader, MalformedFilesEndWith106NamingTheLineAndTheRule) {
  struct Case {
    std::string name;
    std::string content;
    std::string says;
  };
  auto dorInfo = [](Changes c) { return Render(DorInfoLines(), c); };
  auto chain = [](Changes c) { return Render(ChainLines(), c); };
  // Keeps lines from the top; 11 and 19 are each one less than the reader needs.
  auto shortFile = [](std::vector<std::string> lines, size_t keep) {
    lines.resize(keep);
    return Render(lines, {});
  };
  const Case cases[] = {
      {"DORINFO1.DEF", dorInfo({{4, "COMX"}}), "line 4 is not COM0 (local) or COMn"},
      {"DORINFO1.DEF", dorInfo({{4, "LPT1"}}), "line 4 is not COM0 (local) or COMn"},
      {"DORINFO1.DEF", dorInfo({{4, ""}}), "line 4 is not COM0 (local) or COMn"},
      {"DORINFO1.DEF", dorInfo({{5, "fast"}}), "line 5 is not a rate such as 38400 BAUD,N,8,1"},
      {"DORINFO1.DEF", dorInfo({{5, "38400 BAUD,N,8"}}), "line 5 is not a rate"},
      {"DORINFO1.DEF", dorInfo({{5, "38400 BAUD,X,8,1"}}), "line 5 is not a rate"},
      {"DORINFO1.DEF", dorInfo({{10, "ANSI"}}), "line 10 is not a number"},
      {"DORINFO1.DEF", dorInfo({{11, ""}}), "line 11 is not a number"},
      {"DORINFO1.DEF", dorInfo({{12, "45 min"}}), "line 12 is not a number"},
      {"DORINFO1.DEF", shortFile(DorInfoLines(), 11),
       "only 11 lines, DORINFOx.DEF needs at least 12"},
      {"DORINFO1.DEF", "", "only 0 lines, DORINFOx.DEF needs at least 12"},
      {"CHAIN.TXT", chain({{1, "one"}}), "line 1 is not a number"},
      {"CHAIN.TXT", chain({{9, "wide"}}), "line 9 is not a number"},
      {"CHAIN.TXT", chain({{10, "-1"}}), "line 10 is not a number from 0 to 65535"},
      {"CHAIN.TXT", chain({{11, ""}}), "line 11 is not a number"},
      {"CHAIN.TXT", chain({{14, "2"}}), "line 14 is not 0 or 1"},
      {"CHAIN.TXT", chain({{15, "yes"}}), "line 15 is not 0 or 1"},
      {"CHAIN.TXT", chain({{16, "lots"}}), "line 16 is not a number of seconds"},
      {"CHAIN.TXT", chain({{16, "12.3.4"}}), "line 16 is not a number of seconds"},
      {"CHAIN.TXT", chain({{16, "-60"}}), "line 16 is not a number of seconds"},
      {"CHAIN.TXT", chain({{20, "fast"}}), "line 20 is not a rate or KB"},
      {"CHAIN.TXT", shortFile(ChainLines(), 19), "only 19 lines, CHAIN.TXT needs at least 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.says);
    FakeDoor f;
    EXPECT_EQ(Read(f, c.name, c.content), 106);
    // Searches the sysop log, where no 80-column row can split a long path from its message.
    EXPECT_NE(sysop.find(dir.Path(c.name) + ": " + c.says), std::string::npos) << sysop;
  }
}

}  // namespace
}  // namespace tarnell
