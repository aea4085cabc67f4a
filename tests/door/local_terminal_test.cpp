// The choice of the sysop's terminal and of standard error's use from what is
// known of the caller's line; standard error's against real descriptors.
#include "door/local_terminal.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarnell {
namespace {

TEST(SysopTerminalLine, FromWhatIsKnownOfTheLine) {
  struct Case {
    const char* name;
    LineFacts line;
    int expected;
  };
  const Case cases[] = {
      {"the call record not read yet",
       {LineState::kUnknown, true, -1, -1, false},
       LocalTerminal::kLineUnknown},
      {"not read yet, whatever else is known",
       {LineState::kUnknown, false, 5, 6, true},
       LocalTerminal::kLineUnknown},
      {"the BBS asks for no local display",
       {LineState::kOpen, false, 5, -1, false},
       LocalTerminal::kNoLocalDisplay},
      {"a local call", {LineState::kNone, true, -1, -1, false}, -1},
      {"the open line", {LineState::kOpen, true, 5, -1, false}, 5},
      {"standard input, not open yet", {LineState::kToOpen, true, -1, -1, false}, 0},
      {"a handed-over socket, not open yet", {LineState::kToOpen, true, -1, 6, false}, -1},
      {"the device TARNELL_LINE names, not open yet", {LineState::kToOpen, true, -1, -1, true}, -1},
      {"standard input that could not be opened", {LineState::kFailed, true, -1, -1, false}, 0},
      {"a socket that could not be taken", {LineState::kFailed, true, -1, 6, false}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(SysopTerminalLine(c.line), c.expected) << c.name;
}

// A socket pair as the caller's line (a) and another descriptor (b), with
// TARNELL_LINE out of the way for the test's length.
class StderrUseTest : public ::testing::Test {
 protected:
  StderrUseTest() {
    if (const char* v = std::getenv("TARNELL_LINE")) saved_ = v;
    unsetenv("TARNELL_LINE");
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  ~StderrUseTest() override {
    if (fds_[0] >= 0) close(fds_[0]);
    close(fds_[1]);
    if (saved_.empty())
      unsetenv("TARNELL_LINE");
    else
      setenv("TARNELL_LINE", saved_.c_str(), 1);
  }
  int fds_[2] = {-1, -1};
  std::string saved_;
};

TEST_F(StderrUseTest, IsTheCallersLineWhenItIsTheLineOrTheLineToBe) {
  LineFacts open{LineState::kOpen, true, fds_[0], -1, false};
  EXPECT_TRUE(StderrUse(fds_[0]).IsCallersLine(open));
  EXPECT_FALSE(StderrUse(fds_[1]).IsCallersLine(open));
  // The socket the drop file hands over, before the line is open.
  LineFacts handed{LineState::kToOpen, true, -1, fds_[0], false};
  EXPECT_TRUE(StderrUse(fds_[0]).IsCallersLine(handed));
  // No line yet, nothing handed over: the line is to be the device that
  // TARNELL_LINE names.
  setenv("TARNELL_LINE", ("/proc/self/fd/" + std::to_string(fds_[0])).c_str(), 1);
  LineFacts toOpen{LineState::kToOpen, true, -1, -1, true};
  EXPECT_TRUE(StderrUse(fds_[0]).IsCallersLine(toOpen));
  EXPECT_FALSE(StderrUse(fds_[1]).IsCallersLine(toOpen));
  // A local call has no line at all, whatever TARNELL_LINE names.
  LineFacts local{LineState::kNone, true, -1, -1, true};
  EXPECT_FALSE(StderrUse(fds_[0]).IsCallersLine(local));
}

TEST_F(StderrUseTest, TheAnswerIsKeptOnceTheLineIsOpen) {
  StderrUse use(fds_[1]);
  // Before the line is open nothing is kept (the line is to be standard
  // input, which is not fds_[1]).
  EXPECT_FALSE(use.IsCallersLine({LineState::kToOpen, true, -1, -1, false}));
  EXPECT_TRUE(use.IsCallersLine({LineState::kOpen, true, fds_[1], -1, false}));
  // At the end the line's descriptor is gone; the answer stands.
  EXPECT_TRUE(use.IsCallersLine({LineState::kOpen, true, -1, -1, false}));
}

}  // namespace
}  // namespace tarnell
