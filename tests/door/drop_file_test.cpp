// Reading DOOR.SYS, the local defaults and the node directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "door/drop_file.h"
#include "door/fake_platform.h"
#include "support/files.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

// Checks how a door learns about its call. The first tests write a DOOR.SYS into a temporary
// directory, let ReadDoorSys parse it and compare the fields of the Door in a FakeDoor.
// StandardLines gives a complete file, a test changes entries by index, which is one below the
// line number, Render joins them, and the fixture's Read turns a DoorExit into its code. The last
// tests cover the local defaults, the node directory and the program path; a test that changes the
// working directory goes back before it compares results.
std::vector<std::string> StandardLines() {
  std::vector<std::string> l(52, "0");
  l[0] = "COM1:";
  l[1] = "38400";
  l[2] = "8";
  l[3] = "1";
  l[4] = "115200";
  l[9] = "JOHN SMITH";
  l[14] = "30";
  l[18] = "60";
  l[19] = "GR";
  l[26] = "Z";
  l[27] = "3";
  l[28] = "12";
  l[29] = "0";
  l[37] = "N";
  l[43] = "09:05";
  l[46] = "0";
  l[47] = "45";
  l[48] = "1320";
  return l;
}

std::string Render(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

struct DropFileTest : ::testing::Test {
  qtest::TempDir dir;
  FakeDoor f;
  DropFileTest() {
    f.clock.SetNow(LocalTime{2026, 12, 21, 9, 35, 20});
    f.door.call.nodeWorkPath = dir.path() + "/";
  }
  // Reads the file; the exit code if the door ended, else -1.
  int Read(const std::string& content, const char* name = "DOOR.SYS") {
    dir.Write(name, content);
    try {
      ReadDoorSys(f.door);
    } catch (const DoorExit& e) {
      return e.code;
    }
    return -1;
  }
};

TEST_F(DropFileTest, StandardFileFillsTheCallRecord) {
  ASSERT_EQ(Read(Render(StandardLines())), -1);
  const CallInfo& c = f.door.call;
  EXPECT_FALSE(f.door.term.localMode);
  EXPECT_EQ(c.portIndex, 0);
  EXPECT_EQ(c.baudRate, 38400);
  EXPECT_EQ(c.charsPerSecond, 3840);
  EXPECT_EQ(c.nodeNumber, 1);
  EXPECT_EQ(c.lockedRate, 115200);
  EXPECT_EQ(c.userName, "JOHN SMITH");
  EXPECT_EQ(c.timeLimitMinutes, 60);
  EXPECT_TRUE(f.door.term.ansiEnabled);
  EXPECT_EQ(c.defaultProtocol, 'Z');
  EXPECT_EQ(c.totalUploads, 3);
  EXPECT_EQ(c.totalDownloads, 12);
  EXPECT_FALSE(c.errorCorrecting);
  EXPECT_EQ(c.uploadK, 45);
  EXPECT_EQ(c.downloadK, 1320);
  EXPECT_EQ(c.securityText, "30");
}

// Each case replaces one line of the standard file. Node 259 comes out as 3 because the number
// wraps at 256, and a security text keeps ten characters once control codes and outer blanks are
// gone.
TEST_F(DropFileTest, LineRulesTable) {
  struct Case {
    int line;  // 1-based
    std::string value;
    std::function<void(const Door&)> check;
  };
  const Case cases[] = {
      {1, "COM2:",
       [](const Door& d) {
         EXPECT_EQ(d.call.portIndex, 1);
         EXPECT_FALSE(d.term.localMode);
       }},
      {1, "COM0:",
       [](const Door& d) {
         // Port 0 means a local call, but the rest of the file is still read, so the name is
         // there.
         EXPECT_TRUE(d.term.localMode);
         EXPECT_EQ(d.call.userName, "JOHN SMITH");
       }},
      {1, "CO", [](const Door& d) { EXPECT_TRUE(d.term.localMode); }},
      {2, "19200", [](const Door& d) { EXPECT_EQ(d.call.charsPerSecond, 1920); }},
      {2, "2400 ",
       [](const Door& d) {
         // A trailing blank spoils the rate without ending the door: it reads as 0, and so does
         // the speed taken from it.
         EXPECT_EQ(d.call.baudRate, 0);
         EXPECT_EQ(d.call.charsPerSecond, 0);
       }},
      {4, "3", [](const Door& d) { EXPECT_EQ(d.call.nodeNumber, 3); }},
      {4, "259", [](const Door& d) { EXPECT_EQ(d.call.nodeNumber, 3); }},
      {10, "ALEXANDRA KONSTANTINOPOULOS-WARD",
       [](const Door& d) { EXPECT_EQ(d.call.userName, "ALEXANDRA KONSTANTINOPOUL"); }},
      // Control codes go before the cut; code page 437 letters stay.
      {10, "\x1b[2JRen\x82\tE\x7f @C\x01\x1f" + std::string(30, 'x'),
       [](const Door& d) {
         // ESC, tab, DEL, 0x01 and 0x1F go first, which leaves 7 + 4 = 11 characters before the
         // x's; 14 of those fill the limit of 25. The literal is split after \x82 because the E
         // would otherwise be read as another hex digit.
         EXPECT_EQ(d.call.userName,
                   "[2JRen\x82"
                   "E @C" +
                       std::string(14, 'x'));
       }},
      {15, " 255 ", [](const Door& d) { EXPECT_EQ(d.call.securityText, "255"); }},
      {15, "12345678901\x01", [](const Door& d) { EXPECT_EQ(d.call.securityText, "1234567890"); }},
      {15, "", [](const Door& d) { EXPECT_EQ(d.call.securityText, ""); }},
      {20, "NG", [](const Door& d) { EXPECT_FALSE(d.term.ansiEnabled); }},
      {20, "gr", [](const Door& d) { EXPECT_FALSE(d.term.ansiEnabled); }},
      {20, "7E",
       [](const Door& d) {
         EXPECT_FALSE(d.term.ansiEnabled);
         EXPECT_EQ(d.call.parity, Parity::kEven);
         EXPECT_EQ(d.call.dataBits, 7);
       }},
      {27, "", [](const Door& d) { EXPECT_EQ(d.call.defaultProtocol, '\r'); }},
      {38, "Y", [](const Door& d) { EXPECT_TRUE(d.call.errorCorrecting); }},
      {38, "y", [](const Door& d) { EXPECT_FALSE(d.call.errorCorrecting); }},
      {38, "Y ", [](const Door& d) { EXPECT_FALSE(d.call.errorCorrecting); }},
  };
  for (const auto& c : cases) {
    // A new door for each case keeps a value set by one, such as local mode, from satisfying the
    // next.
    FakeDoor fresh;
    fresh.door.call.nodeWorkPath = dir.path() + "/";
    auto lines = StandardLines();
    lines[static_cast<size_t>(c.line - 1)] = c.value;
    dir.Write("DOOR.SYS", Render(lines));
    ReadDoorSys(fresh.door);
    SCOPED_TRACE("line " + std::to_string(c.line) + " = '" + c.value + "'");
    c.check(fresh.door);
  }
}

TEST_F(DropFileTest, MinutesBeforeTheDoorFromTheCallTime) {
  // The door starts at 09:35:20; the call began at 9:05.
  auto lines = StandardLines();
  lines[43] = "9:05";
  ASSERT_EQ(Read(Render(lines)), -1);
  // From 9:05 to 9:35:20 is 30 minutes and 20 seconds; the seconds are dropped.
  EXPECT_EQ(f.door.call.minutesBeforeDoor, 30);
}

TEST_F(DropFileTest, MalformedNumberEndsWith106) {
  auto lines = StandardLines();
  lines[27] = "3x";
  EXPECT_EQ(Read(Render(lines)), 106);
  lines = StandardLines();
  lines[48] = "-";
  EXPECT_EQ(Read(Render(lines)), 106);
}

TEST_F(DropFileTest, EmptyNumberLineShiftsTheLaterNumbers) {
  auto lines = StandardLines();
  lines[27] = "";  // line 28 empty: 29's value is read for 28
  ASSERT_EQ(Read(Render(lines)), -1);
  EXPECT_EQ(f.door.call.totalUploads, 12);
}

TEST_F(DropFileTest, LowerCaseNameAndLfLinesReadTheSame) {
  ASSERT_EQ(Read(Render(StandardLines(), "\n"), "door.sys"), -1);
  EXPECT_EQ(f.door.call.userName, "JOHN SMITH");
  EXPECT_EQ(f.door.call.downloadK, 1320);
  EXPECT_FALSE(f.door.term.localMode);
}

// Lines past the end count as empty text or as 0, so a truncated file does not end with 106 as a
// malformed number does.
TEST_F(DropFileTest, ShortFileReadsAsEmpty) {
  ASSERT_EQ(Read("COM1:\r\n2400\r\n"), -1);
  EXPECT_EQ(f.door.call.baudRate, 2400);
  EXPECT_EQ(f.door.call.userName, "");
  EXPECT_FALSE(f.door.term.ansiEnabled);
  EXPECT_EQ(f.door.call.totalUploads, 0);
}

// Someone at the local screen.
struct WatchedScreen final : Presenter {
  void Present(const Screen&) override {}
  void Suspend() override {}
  void Resume() override {}
  void Shutdown() override {}
};

TEST_F(DropFileTest, MissingFileTellsTheSysopAndEndsWithTwo) {
  // The message stays two seconds for a sysop who watches, or when it went
  // to the door's own terminal; headless, with no terminal, nobody reads it
  // there, so there is nothing to wait for.
  enum Where { kWatched, kHeadless, kTerminal };
  for (Where where : {kWatched, kHeadless, kTerminal}) {
    FakeDoor d;
    WatchedScreen screen;
    if (where == kWatched) d.door.platform.presenter = &screen;
    int terminal[2] = {-1, -1};
    if (where == kTerminal) {
      ASSERT_EQ(pipe(terminal), 0);
      d.door.platform.plainTerminal = terminal[1];
    }
    d.door.call.nodeWorkPath = "";
    std::string cwd = CurrentDirectory();
    // With an empty work path the file is looked for in the current directory, so the test moves
    // to one without a DOOR.SYS; a file lying where the tests were started could be read
    // otherwise.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    int64_t before = d.clock.MonotonicMs();
    int code = -1;
    try {
      ReadDoorSys(d.door);
    } catch (const DoorExit& e) {
      code = e.code;
    }
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(code, 2);
    auto row = [&](int r, std::string_view text) {
      return d.screen.RowText(r, 1, static_cast<int>(text.size())) == text;
    };
    EXPECT_TRUE(row(1, "DOOR.SYS can not be found, if you want local mode include"));
    EXPECT_TRUE(row(2, "LOCAL on the command line."));
    EXPECT_TRUE(row(3, std::string(80, ' ')));
    // The label takes 43 columns, so 37 blanks fill the row to 80 and show that the path is empty.
    EXPECT_TRUE(row(4, "This is what I have as the Node Work Path: " + std::string(37, ' ')));
    EXPECT_EQ(d.clock.MonotonicMs() - before, where == kHeadless ? 0 : 2000);
    if (where == kTerminal) {
      // The write end is closed before the read: if nothing was written, the read then meets the
      // end of the pipe and returns 0 instead of blocking.
      close(terminal[1]);
      char buf[512];
      ssize_t n = read(terminal[0], buf, sizeof buf);
      close(terminal[0]);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
                "DOOR.SYS can not be found, if you want local mode include\n"
                "LOCAL on the command line.\n\n"
                "This is what I have as the Node Work Path: \n");
    }
  }
}

TEST(LocalDefaults, FiveHoursForTheSysop) {
  FakeDoor f;
  ApplyLocalDefaults(f.door);
  EXPECT_EQ(f.door.call.timeLimitMinutes, 300);
  EXPECT_EQ(f.door.call.userName, "SYSOP");
  EXPECT_EQ(f.door.call.securityText, "SYSOP");
  // In local mode the speed is set on its own and is not a tenth of the rate, which stays 0.
  EXPECT_EQ(f.door.call.charsPerSecond, 960);
  EXPECT_EQ(f.door.call.baudRate, 0);
  EXPECT_TRUE(f.door.term.localMode);
}

TEST(NodeDirectory, MovesIntoTheDoorsOwnDirectory) {
  qtest::TempDir node, doorDir;
  node.Write("door.sys", "COM1:\r\n");
  std::string cwd = CurrentDirectory();
  ASSERT_EQ(chdir(node.path().c_str()), 0);
  FakeDoor f;
  f.door.platform.programPath = doorDir.path() + "/quillan";
  LocateNodeDirectory(f.door);
  std::string now = CurrentDirectory();
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  char real[4096];
  // The working directory comes back with symbolic links resolved, so the temporary path has to be
  // resolved before comparing; programDirectory is cut from programPath as given and needs no such
  // step.
  ASSERT_NE(realpath(node.path().c_str(), real), nullptr);
  EXPECT_EQ(f.door.call.nodeWorkPath, std::string(real) + "/");
  EXPECT_EQ(f.door.call.programDirectory, doorDir.path() + "/");
  ASSERT_NE(realpath(doorDir.path().c_str(), real), nullptr);
  EXPECT_EQ(now, std::string(real) + "/");
}

// A path with a slash is kept if absolute, or else joined to the directory in the second argument;
// a bare name is searched for in the list given as the third.
TEST(ProgramPath, AbsoluteRelativeAndThroughPath) {
  EXPECT_EQ(ResolveProgramPath("/opt/q/quillan", "/home/s/", nullptr), "/opt/q/quillan");
  EXPECT_EQ(ResolveProgramPath("doors/quillan", "/bbs/node1/", nullptr),
            "/bbs/node1/doors/quillan");
  qtest::TempDir bin;
  bin.Write("quillan", "#!/bin/sh\n");
  ASSERT_EQ(chmod(bin.Path("quillan").c_str(), 0755), 0);
  // The first directory does not exist, so the search has to go on to the second.
  std::string path = "/nonexistent:" + bin.path();
  EXPECT_EQ(ResolveProgramPath("quillan", "/x/", path.c_str()), bin.path() + "/quillan");
}

}  // namespace
}  // namespace tarnell
