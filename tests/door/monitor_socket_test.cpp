// The monitor sockets' directory and files: made private, refused when
// anyone else could reach them, a dead door's socket replaced, a live one
// left alone, and only the door's own file removed at the end.
#include "door/monitor_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

// Uses lstat, so a symbolic link is reported as a link and not as what it points to.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode;
}

TEST(MonitorRuntimeDir, ComesFromTheEnvironment) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because a later setenv or unsetenv may invalidate the pointer from getenv.
  // After this, old only tells whether the variable was set at all.
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(MonitorRuntimeDir(), "/run/user/1000/quillan");
  setenv("XDG_RUNTIME_DIR", "relative/dir", 1);  // not absolute: not used
  EXPECT_EQ(MonitorRuntimeDir(), "/tmp/quillan-" + std::to_string(geteuid()));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(MonitorRuntimeDir(), "/tmp/quillan-" + std::to_string(geteuid()));
  // If the variable was not set at the start, the unsetenv above has already put things back.
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  EXPECT_EQ(MonitorSocketName(false, 3), "node3.sock");
  // A local call's name carries the process id and ignores the node number: process 4242 gets
  // local-4242.sock, although 3 is passed.
  EXPECT_EQ(MonitorSocketName(true, 3), "local-" + std::to_string(getpid()) + ".sock");
}

TEST(MonitorRuntimeDir, IsMadePrivateWhateverTheUmask) {
  qtest::TempDir t;
  // With a umask of 0 no permission bits are masked off, so the 0700 found below has to come from
  // CheckRuntimeDir itself. The umask belongs to the whole process and is put back right after the
  // call.
  mode_t old = umask(0);
  std::string problem = CheckRuntimeDir(t.Path("quillan"), true);
  umask(old);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(S_ISDIR(ModeOf(t.Path("quillan"))));
  EXPECT_EQ(ModeOf(t.Path("quillan")) & 0777, 0700u);
  EXPECT_EQ(CheckRuntimeDir(t.Path("quillan"), true), "");  // and is fine the second time
  // The parent directory does not exist, and only the last part of a path is made, so this reports
  // a problem.
  EXPECT_NE(CheckRuntimeDir(t.Path("missing/quillan"), true), "");
}

TEST(MonitorRuntimeDir, OneOthersCouldReachIsRefused) {
  qtest::TempDir t;
  std::string dir = t.Path("quillan");
  // Each mode gives group or others at least one bit; 0711 gives them search permission only, and
  // that is enough to be refused.
  for (mode_t mode : {0770, 0707, 0750, 0711, 0777}) {
    mkdir(dir.c_str(), 0700);
    // The mode given to mkdir is cut by the umask, so chmod sets the exact bits under test.
    chmod(dir.c_str(), mode);
    EXPECT_EQ(CheckRuntimeDir(dir, true), dir + " is open to other users.") << std::oct << mode;
    // Frees the name for the next mode and, after the last one, for the symbolic link made below.
    rmdir(dir.c_str());
  }
  t.Write("file", "");
  EXPECT_EQ(CheckRuntimeDir(t.Path("file"), true), t.Path("file") + " is not a directory.");
  // The link's target would pass by itself, so the refusal is due to the link.
  mkdir(t.Path("real").c_str(), 0700);
  symlink(t.Path("real").c_str(), dir.c_str());
  EXPECT_EQ(CheckRuntimeDir(dir, true), dir + " is not a directory.");
}

TEST(MonitorRuntimeDir, OneOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIP: needs root to give a directory to another user";
  qtest::TempDir t;
  std::string dir = t.Path("quillan");
  // The mode is private, which leaves the owner as the only ground for refusal.
  mkdir(dir.c_str(), 0700);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_EQ(CheckRuntimeDir(dir, true), dir + " belongs to another user.");
}

struct MonitorSocketFile : ::testing::Test {
  // Must stay declared before path, whose initializer calls it.
  qtest::TempDir t;
  std::string path = t.Path("node1.sock");
};

TEST_F(MonitorSocketFile, IsMadeAndRemoved) {
  std::string problem;
  BoundSocket s = BindMonitorSocket(path, problem);
  ASSERT_GE(s.fd, 0) << problem;
  EXPECT_TRUE(S_ISSOCK(ModeOf(path)));
  EXPECT_EQ(ModeOf(path) & 0777, 0600u);
  CloseMonitorSocket(s);
  EXPECT_EQ(s.fd, -1);
  EXPECT_FALSE(t.Exists("node1.sock"));
}

TEST_F(MonitorSocketFile, ADeadDoorsSocketIsReplaced) {
  std::string problem;
  BoundSocket dead = BindMonitorSocket(path, problem);
  ASSERT_GE(dead.fd, 0);
  // Closing the descriptor does not unlink the name, and a plain bind to an existing name fails,
  // so the next BindMonitorSocket has to clear the old file first.
  close(dead.fd);  // killed: the file stays, nobody listens
  BoundSocket s = BindMonitorSocket(path, problem);
  EXPECT_GE(s.fd, 0) << problem;
  CloseMonitorSocket(s);
}

TEST_F(MonitorSocketFile, ALiveDoorsSocketIsLeftAlone) {
  std::string problem;
  BoundSocket live = BindMonitorSocket(path, problem);
  ASSERT_GE(live.fd, 0);
  BoundSocket second = BindMonitorSocket(path, problem);
  EXPECT_EQ(second.fd, -1);
  EXPECT_EQ(problem, "No monitor socket: another door is serving " + path + ".");
  // The first door still has its socket, and removes it at its end.
  EXPECT_TRUE(t.Exists("node1.sock"));
  // The refused socket holds no descriptor, and closing it must not take away the file at the same
  // path, which belongs to the live one.
  CloseMonitorSocket(second);
  EXPECT_TRUE(t.Exists("node1.sock"));
  CloseMonitorSocket(live);
  EXPECT_FALSE(t.Exists("node1.sock"));
}

TEST(DeadSockets, AreRemovedAndNothingElse) {
  qtest::TempDir t;
  std::string problem;
  // Ten seconds ago, as a door's socket that was killed long since.
  auto age = [&](const std::string& name) {
    timespec times[2] = {{std::time(nullptr) - 10, 0}, {std::time(nullptr) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, t.Path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  // A failed ASSERT in here leaves only the lambda; the test itself goes on.
  auto killed = [&](const std::string& name, bool old) {
    BoundSocket s = BindMonitorSocket(t.Path(name), problem);
    ASSERT_GE(s.fd, 0) << problem;
    close(s.fd);
    if (old) age(name);
  };
  killed("local-111.sock", true);
  killed("node2.sock", true);
  killed("local-222.sock", false);  // just made: its door may be about to listen
  killed("other.sock", true);       // no door's name
  BoundSocket live = BindMonitorSocket(t.Path("node3.sock"), problem);
  ASSERT_GE(live.fd, 0);
  // The live socket and the plain file are aged too, so being recent cannot be what keeps them.
  age("node3.sock");
  t.Write("node4.sock", "not a socket");
  age("node4.sock");
  // The two are local-111.sock and node2.sock: a door's name, old enough, and nobody listening.
  EXPECT_EQ(RemoveDeadSockets(t.path()), 2);
  EXPECT_FALSE(t.Exists("local-111.sock"));
  EXPECT_FALSE(t.Exists("node2.sock"));
  for (const char* kept : {"local-222.sock", "other.sock", "node3.sock", "node4.sock"})
    EXPECT_TRUE(t.Exists(kept)) << kept;
  CloseMonitorSocket(live);
}

TEST_F(MonitorSocketFile, AnyOtherFileIsNotTouched) {
  t.Write("node1.sock", "not a socket");
  std::string problem;
  BoundSocket s = BindMonitorSocket(path, problem);
  EXPECT_EQ(s.fd, -1);
  EXPECT_EQ(problem, "No monitor socket: " + path + " is in the way.");
  EXPECT_EQ(t.Read("node1.sock"), "not a socket");
}

TEST_F(MonitorSocketFile, OnlyTheDoorsOwnFileIsRemoved) {
  std::string problem;
  BoundSocket s = BindMonitorSocket(path, problem);
  ASSERT_GE(s.fd, 0);
  // Someone else's socket took the name meanwhile.
  unlink(path.c_str());
  // The same path now names a new file while s is still open, so closing s cannot go by the path
  // alone when it decides whether to remove the file.
  BoundSocket other = BindMonitorSocket(path, problem);
  ASSERT_GE(other.fd, 0);
  CloseMonitorSocket(s);
  EXPECT_TRUE(t.Exists("node1.sock"));
  CloseMonitorSocket(other);
  EXPECT_FALSE(t.Exists("node1.sock"));
}

}  // namespace
}  // namespace tarnell
