// The door's own command line on the real binary: --help, -h, --version and
// an unknown option are answered at once, on the right stream and with the
// right code, in a node directory that holds a DOOR.SYS the door never gets
// to read; a plain word stays the call's parameter.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/door_fixture.h"
#include "tests/common/run_program.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

// Watches a file for being opened: the door reading its drop file.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool Opened() const {
    char buf[4096];
    return fd_ >= 0 && read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_ = -1;
};

constexpr const char* kHint = "Try 'quillan --help' for more information.\n";

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  std::string outStart;  // what stdout begins with
  std::string err;       // stderr, whole
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, AnsweredBeforeAnyCall) {
  const OptionCase& c = GetParam();
  DoorDirs dirs;
  OpenWatch dropFile(qtest::WriteDoorSys(dirs.node()));
  std::vector<std::string> argv = {dirs.binary()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  qtest::ProgramResult r = qtest::RunProgram(argv, dirs.node());
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, (qtest::ExitStatus{c.code, 0})) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << r.out;
  if (c.outStart.empty()) {
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(r.err, c.err);
  // No call began: the drop file was not opened, nothing meant for a terminal.
  EXPECT_FALSE(dropFile.Opened());
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// The watch itself: a call that ends at once (no time left) has read it.
TEST(OpenWatch, SeesACallReadTheDropFile) {
  DoorDirs dirs;
  OpenWatch dropFile(qtest::WriteDoorSys(dirs.node(), qtest::DoorSys().Set(19, "0")));
  PtyCaller door(dirs.CallOptions());
  ASSERT_TRUE(door.WaitExit(5000));
  EXPECT_TRUE(dropFile.Opened());
}

const std::string kUsage = "Usage: quillan [LOCAL | DROP_FILE | NODE_DIRECTORY]\n";

INSTANTIATE_TEST_SUITE_P(
    Options, OptionTest,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, 0, kUsage, ""},
        OptionCase{"ShortHelp", {"-h"}, 0, kUsage, ""},
        OptionCase{"HelpAfterLocal", {"LOCAL", "--help"}, 0, kUsage, ""},
        OptionCase{"Version", {"--version"}, 0, "Quillan 1.00\n", ""},
        OptionCase{"Unknown",
                   {"--frobnicate"},
                   2,
                   "",
                   std::string("quillan: unknown option '--frobnicate'\n") + kHint},
        OptionCase{"UnknownAfterAWord",
                   {"LOCAL", "--colour=on"},
                   2,
                   "",
                   std::string("quillan: unknown option '--colour=on'\n") + kHint},
        OptionCase{"UnknownForCheck",
                   {"check", "--loud"},
                   2,
                   "",
                   std::string("quillan: unknown option '--loud'\n") + kHint},
        OptionCase{"CheckTakesOneDirectory",
                   {"check", "a", "b"},
                   2,
                   "",
                   std::string("quillan: check takes one door directory, not also 'b'\n") + kHint},
        OptionCase{"CheckHelp", {"check", "--help"}, 0, kUsage, ""},
        OptionCase{"UnknownForFetch",
                   {"fetch", "--force"},
                   2,
                   "",
                   std::string("quillan: unknown option '--force'\n") + kHint},
        OptionCase{"FetchTakesOneDirectory",
                   {"fetch", "a", "b"},
                   2,
                   "",
                   std::string("quillan: fetch takes one door directory, not also 'b'\n") + kHint},
        OptionCase{"FetchHelp", {"fetch", "--help"}, 0, kUsage, ""},
        OptionCase{"UnknownForMonitor",
                   {"monitor", "--all"},
                   2,
                   "",
                   std::string("quillan: unknown option '--all'\n") + kHint}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --help names every way of starting the door and every variable it reads.
TEST(HelpText, NamesTheCommandsAndTheEnvironment) {
  DoorDirs dirs(false);
  qtest::ProgramResult r = qtest::RunProgram({dirs.binary(), "--help"});
  for (const char* word : {"LOCAL",          "DROP_FILE",       "NODE_DIRECTORY",
                           "DOOR32.SYS",     "BBSDEV.DRP",      "DORINFO1.DEF",
                           "CHAIN.TXT",      "BBSDEV_DRP",      "WWIV_INSTANCE",
                           "TARNELL_LOG",    "TARNELL_DEV_DIR", "check",
                           "--quiet",        "--version",       "TARNELL_LINE",
                           "TARNELL_TELNET", "TARNELL_UTF8",    "PATH",
                           "monitor",        "fetch",           "QUILLAN_FEED_TIMEOUT",
                           "sysop.md",       "man quillan"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         size_t start = 0;
         for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
           lines.push_back(r.out.substr(start, end - start));
         return lines;
       }())
    EXPECT_LE(line.size(), 80u) << line;
}

// On the caller's terminal, as a BBS would start it by mistake with
// --version: the line is not taken (no raw mode: the line end still comes
// out as CR LF) and nothing but the version reaches it.
TEST(VersionOnTheLine, LeavesTheLineAlone) {
  DoorDirs dirs;
  qtest::WriteDoorSys(dirs.node());
  PtyCaller door(dirs.CallOptions({"--version"}));
  auto status = door.WaitExit(5000);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(door.CallerBytes(), "Quillan 1.00\r\n");
}

// A word that is no option, even one with a single dash, is still the call's
// parameter: here a drop file that is not there, so the call ends with 2.
TEST(PlainWord, StaysTheCallsParameter) {
  DoorDirs dirs;
  for (const char* word : {"-x", "NOSUCH.SYS"}) {
    PtyCaller door(dirs.CallOptions({word}));
    auto status = door.WaitExit(5000);
    ASSERT_TRUE(status) << word;
    EXPECT_EQ(status->code, 2) << word;
    EXPECT_EQ(door.CallerBytes().find("unknown option"), std::string::npos) << word;
  }
}

}  // namespace
