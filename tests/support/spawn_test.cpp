// The harness's Spawn and Relay, under every harness that starts a program
// or sits on a line: a descriptor leaked to a child keeps a line from
// reading as hung up, a start failure taken for a run hides a missing
// program, a log truncated by a child loses what was written before, a
// child left behind outlives its test, and a relay that takes bytes it was
// not asked to steals the door's text from the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/relay.h"
#include "tests/common/run_program.h"
#include "tests/common/spawn.h"
#include "tests/common/temp_dir.h"

namespace qtest {
namespace {

// What arrives on fd within ms, up to its end, `want` bytes or a line's end.
std::string ReadFor(int fd, size_t want, int ms = 5000) {
  std::string got;
  while (got.size() < want && (got.empty() || got.back() != '\n')) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) break;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(Spawn, HandsOverOnlyTheDescriptorsNamed) {
  int handed[2], stray[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handed), 0);
  ASSERT_EQ(pipe(stray), 0);  // not close-on-exec: only Spawn keeps it from the child
  SpawnOptions o;
  std::string h = std::to_string(handed[1]), s = std::to_string(stray[1]);
  o.argv = {"/bin/sh", "-c",
            "echo handed >&" + h + "; test -e /proc/$$/fd/" + h + " && ! test -e /proc/$$/fd/" + s};
  o.handOver = {handed[1]};
  SpawnResult started = Spawn(o);
  ASSERT_TRUE(started.Started()) << started.error;
  EXPECT_EQ(started.child->Wait(10000), (ExitStatus{0, 0}));
  EXPECT_EQ(ReadFor(handed[0], 7), "handed\n");
  for (int fd : {handed[0], handed[1], stray[0], stray[1]}) close(fd);
}

TEST(Spawn, ReportsWhatKeptTheProgramFromStarting) {
  struct Case {
    std::vector<std::string> argv;
    std::string cwd;
    std::string error;
  };
  TempDir dir;
  std::string plain = dir.Write("not-a-program", "#!/bin/sh\n");  // no execute bit
  for (const Case& c : std::vector<Case>{
           {{"/nonexistent/program"}, "", "exec: No such file"},
           {{"no-such-program-on-any-path"}, "", "exec: No such file"},
           {{plain}, "", "exec: Permission denied"},
           {{"/bin/true"}, "/nonexistent/dir", "chdir: No such file"},
       }) {
    SpawnOptions o;
    o.argv = c.argv;
    o.cwd = c.cwd;
    SpawnResult started = Spawn(o);
    EXPECT_FALSE(started.Started()) << c.argv[0];
    EXPECT_NE(started.error.find(c.error), std::string::npos) << c.argv[0] << ": " << started.error;
  }
  // RunProgram answers as a shell does.
  ProgramResult r = RunProgram({"/nonexistent/program"});
  EXPECT_EQ(r.status, (ExitStatus{127, 0}));
  EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
}

// A bench run into a log hands its children /dev/stderr: what they write
// comes after the bench's own lines, never over them.
TEST(Spawn, ANamedOutputPathKeepsWhatWasWrittenThereBefore) {
  TempDir dir;
  std::string log = dir.Write("log", "the bench's own line\n");
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "echo out; echo err >&2"};
  o.stdio[1].path = log;
  o.stdio[2].path = log;
  SpawnResult started = Spawn(o);
  ASSERT_TRUE(started.Started()) << started.error;
  EXPECT_EQ(started.child->Wait(10000), (ExitStatus{0, 0}));
  EXPECT_EQ(ReadWholeFile(log), "the bench's own line\nout\nerr\n");
}

TEST(Spawn, AChildLeftRunningIsEndedWithWhatItStarted) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "sleep 60 & echo $!; wait"};
  o.stdio[1].fd = out[1];
  int grandchild = -1;
  {
    SpawnResult started = Spawn(o);
    close(out[1]);
    ASSERT_TRUE(started.Started()) << started.error;
    std::string pid = ReadFor(out[0], 100);
    ASSERT_FALSE(pid.empty());
    grandchild = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(pid), 0));
    ASSERT_GE(grandchild, 0);
    EXPECT_FALSE(started.child->Wait(100)) << "the shell waits for its sleep";
  }
  pollfd p{grandchild, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1) << "the sleep outlived its test";
  close(grandchild);
  close(out[0]);
}

TEST(Relay, PassesBothWaysAndTheFarSidesLastBytesThenLeavesTheLineAlone) {
  int line[2], far[2];  // [0] the test's end, [1] the relay's
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, far), 0);
  {
    Relay relay(line[1], far[1]);
    ASSERT_EQ(write(line[0], "down", 4), 4);
    EXPECT_EQ(ReadFor(far[0], 4), "down");
    ASSERT_EQ(write(far[0], "up", 2), 2);
    EXPECT_EQ(ReadFor(line[0], 2), "up");
    // The far side's last words, then its end, which reaches the line.
    ASSERT_EQ(write(far[0], "last", 4), 4);
    close(far[0]);
    EXPECT_EQ(ReadFor(line[0], 100), "last");
    // The relay has ended: what arrives now stays for the next reader.
    ASSERT_EQ(write(line[0], "later", 5), 5);
  }
  EXPECT_EQ(ReadFor(line[1], 5), "later");
  for (int fd : {line[0], line[1], far[1]}) close(fd);
}

}  // namespace
}  // namespace qtest
