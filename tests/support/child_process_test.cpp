// The real child process with /bin/sh: start results, what the program gets
// (stdin, output, descriptors, signals), its end, and the waits that must
// come back for a hang-up or a signal while the program still runs.
#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/common/file_wait.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

ChildCommand Shell(const std::string& script) {
  ChildCommand c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  return c;
}

// Waits for the program to end, at most 20 s.
bool Finish(ChildProcess& child) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until)
    if (child.Wait(-1, -1, 1000)) return true;
  return false;
}

// True once the process has ended (or is gone), within 10 s.
bool Ends(pid_t pid) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  bool ended = poll(&p, 1, 10000) == 1;
  close(fd);
  return ended;
}

// The pid the shell wrote into the file, once its whole line is there (the
// file appears before echo writes into it); -1 when none came.
pid_t ReadPid(const qtest::TempDir& dir, const char* name) {
  return static_cast<pid_t>(qtest::WaitForNumber(dir.Path(name), 20000));
}

TEST(ChildProcess, RunsAndReportsStartFailuresAsDosErrors) {
  qtest::TempDir dir;
  PosixChildProcess ok;
  ASSERT_EQ(ok.Start(Shell("exit 3")), 0);
  ASSERT_TRUE(Finish(ok));
  EXPECT_FALSE(ok.Running());
  EXPECT_EQ(ok.ExitCode(), 3);

  std::string text = dir.Write("notes.txt", "not a program\n");
  std::string script = dir.Write("script",
                                 "\x7f"
                                 "ELF garbage");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  struct Case {
    std::string program;
    int dosError;
  } cases[] = {{dir.Path("missing/sh"), 2}, {text + "/sh", 3}, {text, 5}, {script, 11}};
  for (const Case& c : cases) {
    PosixChildProcess child;
    ChildCommand cmd;
    cmd.program = c.program;
    EXPECT_EQ(child.Start(cmd), c.dosError) << c.program;
    EXPECT_FALSE(child.Running());
  }
}

TEST(ChildProcess, TheProgramGetsNothingOfTheDoor) {
  qtest::TempDir dir;
  // Descriptors the door holds without close-on-exec, like an inherited line.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  PosixChildProcess child;
  std::string d = dir.path() + "/";
  ASSERT_EQ(child.Start(Shell("read x; echo \"[$x]\" > " + d +
                              "in; o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2);"
                              " echo \"$o $e\" > " +
                              d + "out; ls /proc/$$/fd > " + d + "fds")),
            0);
  ASSERT_TRUE(Finish(child));
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_EQ(dir.Read("in"), "[]\n");  // stdin is empty, not the caller's line
  EXPECT_EQ(dir.Read("out"), "/dev/null /dev/null\n");
  std::string fds = dir.Read("fds");
  EXPECT_EQ(fds.find(std::to_string(sv[0]) + "\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find(std::to_string(sv[1]) + "\n"), std::string::npos) << fds;
  close(sv[0]);
  close(sv[1]);
}

void ResetTerm() {
  signal(SIGTERM, SIG_DFL);
}

TEST(ChildProcess, TheDoorsSignalsAreSetBackForTheProgram) {
  // An ignored signal stays ignored across exec unless the new process sets
  // it back.
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old);
  PosixChildProcess stubborn;
  ASSERT_EQ(stubborn.Start(Shell("sleep 30")), 0);
  ChildCommand reset = Shell("sleep 30");
  reset.prepareChild = ResetTerm;
  PosixChildProcess normal;
  ASSERT_EQ(normal.Start(reset), 0);
  sigaction(SIGTERM, &old, nullptr);

  normal.Terminate();
  EXPECT_TRUE(Finish(normal));
  EXPECT_EQ(normal.ExitCode(), -1);  // ended by the signal
  stubborn.Terminate();
  EXPECT_FALSE(stubborn.Wait(-1, -1, 300));
  EXPECT_TRUE(stubborn.Running());
  stubborn.Kill();
  EXPECT_TRUE(Finish(stubborn));
}

TEST(ChildProcess, EndingTheProgramEndsWhatItStarted) {
  qtest::TempDir dir;
  PosixChildProcess child;
  ASSERT_EQ(child.Start(Shell("sleep 30 & echo $! > " + dir.Path("pid") + "; wait")), 0);
  pid_t sleeper = ReadPid(dir, "pid");
  ASSERT_GT(sleeper, 0) << "the shell wrote no pid";
  child.Terminate();
  EXPECT_TRUE(Finish(child));
  EXPECT_TRUE(Ends(sleeper));
}

TEST(ChildProcess, AProgramStillRunningDoesNotOutliveItsObject) {
  qtest::TempDir dir;
  pid_t pid;
  {
    PosixChildProcess child;
    ASSERT_EQ(child.Start(Shell("echo $$ > " + dir.Path("pid") + "; sleep 30")), 0);
    pid = child.pid();
    ASSERT_GT(ReadPid(dir, "pid"), 0) << "the shell wrote no pid";
  }
  EXPECT_EQ(kill(pid, 0), -1);  // reaped, not a zombie
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, WaitComesBackForAHangUpOrAWakeWhileTheProgramRuns) {
  PosixChildProcess child;
  ASSERT_EQ(child.Start(Shell("sleep 30")), 0);
  int line[2], wake[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  ASSERT_EQ(pipe2(wake, O_CLOEXEC), 0);
  // Input from the caller does not wake the wait: only a hang-up does.
  ASSERT_EQ(write(line[1], "x", 1), 1);
  EXPECT_FALSE(child.Wait(line[0], wake[0], 200));
  close(line[1]);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.Wait(line[0], wake[0], 20000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(child.Running());

  ASSERT_EQ(write(wake[1], "s", 1), 1);
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.Wait(-1, wake[0], 20000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(child.Running());
  close(line[0]);
  close(wake[0]);
  close(wake[1]);
}

}  // namespace
}  // namespace tarnell
