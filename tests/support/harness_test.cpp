// The test harness itself, on small shell programs: a harness that misreads
// the screen or loses bytes would make every end-to-end test lie.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/common/door_fixture.h"
#include "tests/common/pty_caller.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vterm_screen.h"

namespace qtest {
namespace {

PtyCaller::Options Shell(const std::string& script) {
  PtyCaller::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  return o;
}

TEST(HarnessTest, ColourInputAndExitCode) {
  PtyCaller p(Shell(R"(printf '\033[1;33mHi\033[0m'; read x; echo got:$x; exit 3)"));
  ASSERT_TRUE(p.WaitFor("Hi", 5000)) << p.caller().Dump();
  EXPECT_EQ(p.caller().Find("Hi"), (Pos{1, 1}));
  // libvterm reports ESC[1;33m as colour 3 with bold, not as bright 11.
  Cell h = p.caller().CellAt(1, 1);
  EXPECT_EQ(h.text, "H");
  EXPECT_EQ(h.fg, 3);
  EXPECT_TRUE(h.bold);
  EXPECT_EQ(h.BrightFg(), 11);
  EXPECT_EQ(h.bg, Cell::kDefaultColour);
  EXPECT_EQ(p.caller().CursorCol(), 3);

  ASSERT_TRUE(p.Send("abc\r"));
  ASSERT_TRUE(p.WaitFor("got:abc", 5000)) << p.caller().Dump();
  EXPECT_EQ(p.caller().RowText(1), "Hiabc");  // the pty's echo
  EXPECT_EQ(p.caller().RowText(2), "got:abc");
  EXPECT_EQ(p.WaitExit(5000), (ExitStatus{3, 0}));
  EXPECT_NE(p.CallerBytes().find("\033[1;33mHi\033[0m"), std::string::npos);
  ASSERT_TRUE(p.ExitUsage().has_value());
}

TEST(HarnessTest, WaitForGivesUpWhenTheChildHasExited) {
  PtyCaller p(Shell("echo bye"));
  EXPECT_FALSE(p.WaitFor("never shown", 60000));
  EXPECT_TRUE(p.caller().Contains("bye"));
  EXPECT_EQ(p.WaitExit(0), (ExitStatus{0, 0}));
}

TEST(HarnessTest, HangUpEndsTheChild) {
  PtyCaller::Options o;
  o.program = "cat";  // found through PATH
  PtyCaller p(o);
  ASSERT_TRUE(p.Send("ping\r"));
  ASSERT_TRUE(
      p.WaitFor([&] { return p.CallerBytes().find("ping\r\nping") != std::string::npos; }, 5000))
      << p.caller().Dump();
  std::optional<ProcUsage> usage = p.Usage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_GT(usage->peakRssKb, 0);
  EXPECT_TRUE(p.Running());

  p.HangUp();
  std::optional<ExitStatus> s = p.WaitExit(5000);
  ASSERT_TRUE(s.has_value());
  // cat leads the session of the hung-up terminal, so SIGHUP ends it.
  EXPECT_EQ(s->signal, SIGHUP);
  EXPECT_FALSE(p.Running());
  EXPECT_FALSE(p.Send("x"));
}

TEST(HarnessTest, LargeInputAndOutputAtOnce) {
  // Both directions fill up: cat copies every line back while the harness
  // is still writing. A harness that only writes would stall here, and a
  // lost byte shows in the comparison. (Without echo: the line discipline
  // drops echoes it has no room for.)
  PtyCaller p(Shell("stty -echo; echo ready; exec cat"));
  ASSERT_TRUE(p.WaitFor("ready", 5000));
  std::string input, expected = "ready\r\n";
  for (int i = 0; i < 2000; ++i) {
    std::string line = "line " + std::to_string(i) + " 0123456789abcdef";
    input += line + "\r";
    expected += line + "\r\n";
  }
  ASSERT_TRUE(p.Send(input));
  EXPECT_TRUE(p.WaitFor([&] { return p.CallerBytes().size() >= expected.size(); }, 20000));
  EXPECT_EQ(p.CallerBytes(), expected);
}

TEST(HarnessTest, QueriesAreAnswered) {
  // The cursor position report comes back from libvterm through the pty.
  PtyCaller p(Shell(
      R"(stty raw -echo; printf '\033[3;7H\033[6n'; r=$(dd bs=1 count=6 2>/dev/null | tr '\033' E); stty sane; echo; echo "reply:$r")"));
  ASSERT_TRUE(p.WaitFor("reply:E[3;7R", 5000)) << p.caller().Dump();
}

TEST(HarnessTest, LineOnSecondPty) {
  PtyCaller::Options o = Shell(
      R"(printf 'on the line' > "$TARNELL_LINE"; echo "local $TERM"; stty size; tty; echo ready; cat "$TARNELL_LINE")");
  o.lineOnSecondPty = true;
  PtyCaller p(o);
  ASSERT_TRUE(p.WaitFor("on the line", 5000)) << p.caller().Dump();
  ASSERT_TRUE(p.WaitForLocal("ready", 5000)) << p.local().Dump();
  EXPECT_TRUE(p.local().Contains("25 80"));
  EXPECT_TRUE(p.local().Contains("local xterm-256color"));
  EXPECT_FALSE(p.local().Contains("on the line"));
  EXPECT_FALSE(p.caller().Contains("local"));
  // The child's own terminal is the first pty, not the line.
  EXPECT_FALSE(p.local().Contains(p.LinePath()));
  EXPECT_TRUE(p.local().Contains("/dev/pts/"));

  // What the caller types reaches the line (cat copies it to the local
  // screen); hanging the line up ends cat's read.
  ASSERT_TRUE(p.Send("typed\r"));
  ASSERT_TRUE(p.WaitForLocal("typed", 5000)) << p.local().Dump();
  p.HangUp();
  std::optional<ExitStatus> s = p.WaitExit(5000);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->Exited());
}

TEST(HarnessTest, EnvironmentDirectoryAndArgv0) {
  TempDir dir;
  PtyCaller::Options o = Shell(
      R"(echo "[$FOO][${HOME-unset}][${TARNELL_LINE-none}]"; pwd; tr '\0' ' ' < /proc/$$/cmdline)");
  o.argv0 = "custom-name";
  o.env = {"FOO=bar", "FOO=baz"};  // the last one counts
  o.unsetEnv = {"HOME"};
  o.cwd = dir.path();
  PtyCaller p(o);
  ASSERT_TRUE(p.WaitExit(5000).has_value());
  EXPECT_TRUE(p.caller().Contains("[baz][unset][none]")) << p.caller().Dump();
  EXPECT_TRUE(p.caller().Contains(dir.path())) << p.caller().Dump();
  EXPECT_TRUE(p.caller().Contains("custom-name -c")) << p.caller().Dump();
}

void StartMissingProgram(std::string* error) {
  PtyCaller::Options o;
  o.program = "/nonexistent/program";
  PtyCaller p(o);
  EXPECT_FALSE(p.Started());
  *error = p.StartError();
}

TEST(HarnessTest, StartFailureIsReported) {
  std::string error;
  EXPECT_NONFATAL_FAILURE(StartMissingProgram(&error), "cannot start");
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(VtermScreenTest, Cp437AndColours) {
  VtermScreen cp437(25, 80, Encoding::kCp437);
  // Box drawing, and 9Bh, which a CP437 terminal shows as a cent sign
  // rather than taking it for an 8-bit CSI.
  cp437.Feed(
      "\xC9\xCD\xBB\x9B"
      "5m\r\n\033[0;1;5;7;32;44mX\033[38;5;200m\033[48;2;255;255;64mY\033[38;2;1;2;3mZ");
  EXPECT_EQ(cp437.RowText(1), "\u2554\u2550\u2557\u00A25m");
  EXPECT_EQ(cp437.Find("5m"), (Pos{1, 5}));
  Cell x = cp437.CellAt(2, 1);
  EXPECT_EQ(x.fg, 2);
  EXPECT_EQ(x.bg, 4);
  EXPECT_TRUE(x.bold && x.blink && x.reverse);
  Cell y = cp437.CellAt(2, 2);
  EXPECT_EQ(y.fg, 200);
  EXPECT_EQ(y.bg, 11);  // true colour equal to the palette's bright yellow
  EXPECT_EQ(cp437.CellAt(2, 3).fg, Cell::kOtherColour);
  EXPECT_EQ(cp437.Text(2, 1, 5, Trim::kKeep), "XYZ  ");
  EXPECT_EQ(cp437.Text(2, 79, 5, Trim::kKeep), "  ");  // cut at the margin
  EXPECT_EQ(cp437.Text(26, 1, 5), "");

  VtermScreen utf8;
  utf8.Feed("\u2554 caf\u00e9");
  EXPECT_EQ(utf8.RowText(1), "\u2554 caf\u00e9");
  EXPECT_EQ(utf8.Find("caf"), (Pos{1, 3}));
  EXPECT_EQ(utf8.CellAt(1, 1).fg, Cell::kDefaultColour);
}

TEST(DoorFixtureTest, InstallationLayout) {
  DoorDirs dirs;
  EXPECT_EQ(std::filesystem::read_symlink(dirs.binary()), QUILLAN_BINARY);
  EXPECT_EQ(dirs.binary(), dirs.door() + "/quillan");

  DoorSys sys;
  sys.Set(10, "JANE DOE").Set(38, "Y");
  std::string path = WriteDoorSys(dirs.node(), sys);
  EXPECT_EQ(path, dirs.node() + "/DOOR.SYS");
  std::string text = ReadWholeFile(path);
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(lines, 52u);
  EXPECT_EQ(text.substr(0, 20), "COM1:\r\n38400\r\n8\r\n1\r\n");
  EXPECT_NE(text.find("\r\nJANE DOE\r\n"), std::string::npos);

  sys.lines.resize(20);
  WriteDoorSys(dirs.node(), sys, "door.sys", "\n");
  EXPECT_EQ(std::filesystem::file_size(dirs.node() + "/door.sys"), sys.Render("\n").size());

  // CallOptions start the door's path in the node directory.
  PtyCaller::Options o = dirs.CallOptions({"LOCAL"});
  EXPECT_EQ(o.program, dirs.binary());
  EXPECT_EQ(o.cwd, dirs.node());
  EXPECT_EQ(o.args, std::vector<std::string>{"LOCAL"});
}

}  // namespace
}  // namespace qtest
