// DOOR32.SYS line by line, and the drop file named on the command line:
// a file, a directory, any case, both files present, nothing there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "door/fake_platform.h"
#include "support/files.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

// Writes drop files into temporary directories, runs the door's readers on them and checks the
// call record, the terminal flags, the exit code and the text on the local screen. The tests of
// the reader alone start from these eleven good lines and usually change or cut them. The tests of
// the command line parameter run LocateNodeDirectory and then ReadDropFile on one door, because
// the second is handed nothing but the door. Those starts also move the process to another working
// directory, which their fixture has to put back.
std::vector<std::string> Door32Lines() {
  return {"2", "7", "57600", "Some BBS 1.0", "42", "Jane Doe", "jd", "110", "45", "1", "3"};
}

// The last line gets its terminator too, and an empty list gives an empty string.
std::string Render(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

// The exit code if the door ended, else -1.
int ExitCodeOf(const std::function<void()>& step) {
  // Only DoorExit is caught; another exception passes through and fails the test.
  try {
    step();
  } catch (const DoorExit& e) {
    return e.code;
  }
  return -1;
}

// The sysop lines on the local screen, as one text.
std::string ScreenText(FakeDoor& f) {
  std::string all;
  // Rows and columns count from 1. The newline after each row means that a phrase is found only if
  // it lies within one row.
  for (int r = 1; r <= 25; ++r) all += f.screen.RowText(r, 1, 80) + "\n";
  return all;
}

// GoogleTest builds a new fixture for each test, so `f` starts fresh there, but two calls of Read
// in one test share the same door.
struct Door32 : ::testing::Test {
  qtest::TempDir dir;
  FakeDoor f;
  int Read(const std::string& content, const char* name = "DOOR32.SYS") {
    std::string path = dir.Write(name, content);
    return ExitCodeOf([&] { ReadDoor32Sys(f.door, path); });
  }
};

TEST_F(Door32, SocketCallFillsTheCallRecord) {
  ASSERT_EQ(Read(Render(Door32Lines())), -1);
  const CallInfo& c = f.door.call;
  EXPECT_EQ(c.commType, 2);
  EXPECT_EQ(c.commHandle, 7);
  EXPECT_EQ(c.baudRate, 57600);
  // Ten bits go to a character: 57600 / 10 = 5760.
  EXPECT_EQ(c.charsPerSecond, 5760);
  EXPECT_EQ(c.userName, "Jane Doe");
  EXPECT_EQ(c.securityText, "110");
  EXPECT_EQ(c.timeLimitMinutes, 45);
  EXPECT_EQ(c.nodeNumber, 3);
  EXPECT_TRUE(c.errorCorrecting);
  EXPECT_TRUE(f.door.term.ansiEnabled);
  EXPECT_FALSE(f.door.term.localMode);
  // What DOOR32.SYS does not give keeps the local call's values.
  EXPECT_EQ(c.defaultProtocol, 0);
  EXPECT_EQ(c.totalDownloads, 0);
  EXPECT_EQ(c.minutesBeforeDoor, 0);
}

TEST_F(Door32, LineRulesTable) {
  struct Case {
    int line;  // 1-based; 0 changes nothing and cuts the file to `keep` lines
    std::string value;
    std::function<void(const Door&)> check;
    // Eleven is the whole file, so rows that leave this out lose nothing. The last row keeps 9,
    // which drops the ANSI line and the node line.
    size_t keep = 11;
  };
  // Some rows fix a limit. The long name is cut to 25 characters: "ALEXANDRA " is 10 and
  // "KONSTANTINOPOUL" 15. In "Ann\x1b[5m \x9a" only the ESC goes, while the printable rest of the
  // sequence and the high byte stay. Blanks around a number are accepted.
  const Case cases[] = {
      {1, "0",
       [](const Door& d) {
         EXPECT_TRUE(d.term.localMode);
         EXPECT_EQ(d.call.commType, 0);
         EXPECT_FALSE(d.call.errorCorrecting);
       }},
      {1, "1",
       [](const Door& d) {
         EXPECT_FALSE(d.term.localMode);
         EXPECT_EQ(d.call.commType, 1);
         EXPECT_FALSE(d.call.errorCorrecting);
       }},
      {2, "-1", [](const Door& d) { EXPECT_EQ(d.call.commHandle, -1); }},
      // A real name of control codes only counts as empty: the alias is used.
      {6, "\x1b\x07\x7f", [](const Door& d) { EXPECT_EQ(d.call.userName, "jd"); }},
      {6, "Ann\x1b[5m \x9a", [](const Door& d) { EXPECT_EQ(d.call.userName, "Ann[5m \x9a"); }},
      {3, "0",
       [](const Door& d) {
         EXPECT_EQ(d.call.baudRate, 0);
         EXPECT_EQ(d.call.charsPerSecond, 0);
       }},
      {3, " 38400 ", [](const Door& d) { EXPECT_EQ(d.call.baudRate, 38400); }},
      {6, "", [](const Door& d) { EXPECT_EQ(d.call.userName, "jd"); }},
      {6, "ALEXANDRA KONSTANTINOPOULOS-WARD",
       [](const Door& d) { EXPECT_EQ(d.call.userName, "ALEXANDRA KONSTANTINOPOUL"); }},
      {10, "0", [](const Door& d) { EXPECT_FALSE(d.term.ansiEnabled); }},
      {10, "3", [](const Door& d) { EXPECT_TRUE(d.term.ansiEnabled); }},
      // The node keeps its whole number: 257 is not node 1.
      {11, "257", [](const Door& d) { EXPECT_EQ(d.call.nodeNumber, 257); }},
      {11, "", [](const Door& d) { EXPECT_EQ(d.call.nodeNumber, 0); }},
      {0, "",
       [](const Door& d) {
         EXPECT_TRUE(d.term.ansiEnabled);
         EXPECT_EQ(d.call.nodeNumber, 0);
         EXPECT_EQ(d.call.timeLimitMinutes, 45);
       },
       9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + " = '" + c.value + "'");
    FakeDoor fresh;
    auto lines = Door32Lines();
    if (c.line) lines[static_cast<size_t>(c.line - 1)] = c.value;
    lines.resize(c.keep);
    std::string path = dir.Write("DOOR32.SYS", Render(lines));
    // The check must not run on a half-filled record, so a failure here ends the whole test, later
    // rows included.
    ASSERT_EQ(ExitCodeOf([&] { ReadDoor32Sys(fresh.door, path); }), -1);
    c.check(fresh.door);
  }
}

TEST_F(Door32, LfLinesAndLowerCaseNameReadTheSame) {
  // The reader is given the path directly, so this covers the line ends and the name without any
  // search of a directory.
  ASSERT_EQ(Read(Render(Door32Lines(), "\n"), "door32.sys"), -1);
  EXPECT_EQ(f.door.call.userName, "Jane Doe");
  EXPECT_EQ(f.door.call.nodeNumber, 3);
}

TEST_F(Door32, BadNumbersAndShortFilesEndWith106NamingFileAndLine) {
  struct Case {
    int line;
    std::string value;
    std::string says;
  };
  const Case cases[] = {
      {1, "telnet", "line 1 is not a number"},    {2, "", "line 2 is not a number"},
      {3, "57600bps", "line 3 is not a number"},  {5, "x", "line 5 is not a number"},
      {8, "high", "line 8 is not a number"},      {9, "4 5", "line 9 is not a number"},
      {10, "ANSI", "line 10 is not a number"},    {11, "n3", "line 11 is not a number"},
      {11, "-2", "line 11 is not a node number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    FakeDoor fresh;
    auto lines = Door32Lines();
    lines[static_cast<size_t>(c.line - 1)] = c.value;
    std::string path = dir.Write("DOOR32.SYS", Render(lines));
    EXPECT_EQ(ExitCodeOf([&] { ReadDoor32Sys(fresh.door, path); }), 106);
    EXPECT_NE(ScreenText(fresh).find(path + ": " + c.says), std::string::npos) << ScreenText(fresh);
  }
  auto lines = Door32Lines();
  // One line fewer than the nine that the table above accepts.
  lines.resize(8);
  EXPECT_EQ(Read(Render(lines)), 106);
  EXPECT_NE(ScreenText(f).find("only 8 lines"), std::string::npos) << ScreenText(f);
  EXPECT_EQ(Read(""), 106);
}

// The command line's parameter, through LocateNodeDirectory and
// ReadDropFile as start-up calls them.
struct NamedDropFile : ::testing::Test {
  // Two directories, so that a mix-up of the node's path and the program's path shows.
  qtest::TempDir node, doorDir;
  std::string cwd = CurrentDirectory();
  // The body of a destructor runs before the members are destroyed, so the process has left the
  // temporary directories by the time they go.
  ~NamedDropFile() override { EXPECT_EQ(chdir(cwd.c_str()), 0); }
  std::string DoorSys() const { return "COM1:\r\n19200\r\n8\r\n4\r\n"; }
  std::string Door32(const char* name) const {
    return Render({"2", "-1", "9600", "BBS", "1", name, "", "10", "30", "1", "5"});
  }
  // Starts the door with the parameter; the exit code or -1.
  int Start(FakeDoor& f, const std::string& parameter) {
    // The program directory is derived from this path by taking off the last part.
    f.door.platform.programPath = doorDir.path() + "/quillan";
    return ExitCodeOf([&] {
      LocateNodeDirectory(f.door, parameter);
      ReadDropFile(f.door);
    });
  }
};

TEST_F(NamedDropFile, FileDirectoryCaseAndOrder) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;  // in the node directory
    std::string parameter;  // "<node>" stands for the node directory
    std::string user;       // who the call is for: which file was read
  };
  const std::string doorSys = DoorSys() + std::string(5, '\n') + "DOOR SYS CALLER\r\n";
  const Case cases[] = {
      {"a DOOR32.SYS named", {{"door32.sys", Door32("Named")}}, "<node>/door32.sys", "Named"},
      {"a DOOR.SYS named", {{"DOOR.SYS", doorSys}}, "<node>/DOOR.SYS", "DOOR SYS CALLER"},
      {"the directory: DOOR.SYS first",
       {{"door.sys", doorSys}, {"DOOR32.SYS", Door32("Second")}},
       "<node>",
       "DOOR SYS CALLER"},
      {"the directory with a slash, DOOR32.SYS only",
       {{"Door32.Sys", Door32("Only")}},
       "<node>/",
       "Only"},
      {"the named DOOR32.SYS wins over a DOOR.SYS beside it",
       {{"DOOR.SYS", doorSys}, {"DOOR32.SYS", Door32("Chosen")}},
       "<node>/DOOR32.SYS",
       "Chosen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory for each row, since a file left by an earlier row could be picked instead of
    // this one's.
    qtest::TempDir n;
    for (const auto& [name, content] : c.files) n.Write(name, content);
    std::string parameter = c.parameter;
    // "<node>" is six characters long and must open every parameter in the table.
    parameter.replace(0, 6, n.path());
    FakeDoor f;
    ASSERT_EQ(Start(f, parameter), -1) << ScreenText(f);
    EXPECT_EQ(f.door.call.userName, c.user);
    // Ends in exactly one slash, whether the parameter named a file, a directory or a directory
    // with its slash.
    EXPECT_EQ(f.door.call.nodeWorkPath, n.path() + "/");
    EXPECT_EQ(f.door.call.programDirectory, doorDir.path() + "/");
    char real[4096];
    // The start leaves the process in the program's directory. The comparison uses the resolved
    // path, as a temporary directory may be reached through a symbolic link.
    ASSERT_NE(realpath(doorDir.path().c_str(), real), nullptr);
    EXPECT_EQ(CurrentDirectory(), std::string(real) + "/");
  }
}

TEST_F(NamedDropFile, ARelativeParameterIsTakenFromTheStartDirectory) {
  node.Write("sub/DOOR32.SYS", Door32("Relative"));
  ASSERT_EQ(chdir(node.path().c_str()), 0);
  FakeDoor f;
  ASSERT_EQ(Start(f, "sub/DOOR32.SYS"), -1);
  EXPECT_EQ(f.door.call.userName, "Relative");
  char real[4096];
  ASSERT_NE(realpath(node.path().c_str(), real), nullptr);
  // The start moves to the program's directory, so the relative parameter has to be made absolute
  // against the old one first.
  EXPECT_EQ(f.door.call.nodeWorkPath, std::string(real) + "/sub/");
}

TEST_F(NamedDropFile, NothingReadableGetsTheFourLinesAndThePathTried) {
  // A missing file in a directory that exists, a directory without any drop file, and a directory
  // that does not exist.
  for (std::string parameter :
       {node.path() + "/door32.sys", node.path(), node.path() + "/nothing/DOOR.SYS"}) {
    SCOPED_TRACE(parameter);
    FakeDoor f;
    int64_t before = f.clock.MonotonicMs();
    // A missing drop file ends with 2, apart from 106 for a malformed one.
    EXPECT_EQ(Start(f, parameter), 2);
    std::string text = ScreenText(f);
    EXPECT_NE(text.find("DOOR.SYS can not be found, if you want local mode include"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("LOCAL on the command line."), std::string::npos);
    EXPECT_NE(text.find("This is what I have as the Node Work Path: "), std::string::npos);
    EXPECT_NE(text.find("No drop file could be read at " + parameter), std::string::npos) << text;
    // Nobody watches a fake door's screen, so there is no pause to read it.
    EXPECT_EQ(f.clock.MonotonicMs() - before, 0);
  }
}

TEST_F(NamedDropFile, NoParameterFindsDoor32InTheStartDirectory) {
  node.Write("door32.sys", Door32("Here"));
  ASSERT_EQ(chdir(node.path().c_str()), 0);
  FakeDoor f;
  ASSERT_EQ(Start(f, ""), -1);
  EXPECT_EQ(f.door.call.userName, "Here");
}

// A drop file is a few hundred bytes: one over 64 KiB is malformed, never
// read whole, whichever kind it is; 64 KiB itself is still read.
TEST_F(NamedDropFile, EveryKindOver64KiBIsMalformed) {
  for (const char* name : {"DOOR.SYS", "DOOR32.SYS", "DORINFO1.DEF", "CHAIN.TXT"}) {
    for (size_t size : {size_t{64 * 1024}, size_t{64 * 1024 + 1}}) {
      SCOPED_TRACE(std::string(name) + " of " + std::to_string(size));
      std::string content = std::string(name) == "DOOR32.SYS" ? Door32("Big") : DoorSys();
      // Padding with newlines gives exactly 65536 bytes, then 65537, on either side of the limit.
      content.resize(size, '\n');
      std::string path = node.Write(name, content);
      FakeDoor f;
      int code = Start(f, path);
      // The message decides, not the code, because 106 also stands for other malformed content.
      bool refused =
          ScreenText(f).find(path + ": is larger than 64 KiB, no drop file") != std::string::npos;
      EXPECT_EQ(refused, size > 64 * 1024) << ScreenText(f);
      if (refused) {
        EXPECT_EQ(code, 106);
      }
      // Leaves one drop file at a time in the shared node directory.
      EraseFile(path);
    }
  }
}

// Out of descriptors, a drop file that is there is no missing one: the door
// ends with DOS's "too many open files" and names the file.
TEST_F(NamedDropFile, NoDescriptorLeftIsExitFourNotAMissingFile) {
  struct NoDescriptors final : FileOps {
    int Open(const char* path, int flags, mode_t mode) override {
      if (std::string(path).find("DOOR32.SYS") == std::string::npos)
        return FileOps::Open(path, flags, mode);
      // Follows the convention of open(): -1 with the reason in errno. Other paths go to the real
      // call, so only this file seems to meet the limit.
      errno = EMFILE;
      return -1;
    }
  } ops;
  node.Write("DOOR32.SYS", Door32("Here"));
  for (std::string parameter : {node.path(), node.path() + "/DOOR32.SYS"}) {
    SCOPED_TRACE(parameter);
    FakeDoor f;
    // The door keeps a bare pointer; `ops` is declared outside the loop and so outlives each door.
    f.door.platform.files = &ops;
    // Start() would give only the code, so the steps are repeated here to keep the reason. If the
    // door does not end at all, this stays empty and the search below fails.
    std::string reason;
    try {
      f.door.platform.programPath = doorDir.path() + "/quillan";
      LocateNodeDirectory(f.door, parameter);
      ReadDropFile(f.door);
    } catch (const DoorExit& e) {
      EXPECT_EQ(e.code, 4);
      reason = e.reason;
    }
    EXPECT_NE(reason.find("DOOR32.SYS: Too many open files"), std::string::npos) << reason;
    EXPECT_EQ(ScreenText(f).find("can not be found"), std::string::npos) << ScreenText(f);
  }
}

}  // namespace
}  // namespace tarnell
