// Downloading the issue through the real door, started as a BBS starts it,
// with lrzsz (and the tests' own G-mode receiver) as the caller's terminal
// program on the caller's pty: packing with zip, the protocol menu, each
// protocol end to end, a cancelled transfer sent again without packing, the
// time check, a missing zip, a node directory with a hostile name, and the
// sysop's window on the local terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/door_fixture.h"

namespace {

namespace fs = std::filesystem;
using qtest::DoorDirs;
using qtest::DoorSys;
using qtest::PtyCaller;

constexpr int kWait = 10000;
const char kMenuPrompt[] = "QUILLAN MENU [";

bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    if (access((p.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The output of a shell command (for unzip).
std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// A receiver on the caller's side of the line, in `dir`, until it exits.
class Peer {
 public:
  Peer(std::vector<std::string> argv, int lineFd, const std::string& dir) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::string log = dir + "/.peer.log";
    pid_ = fork();
    if (pid_ == 0) {
      int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (chdir(dir.c_str()) != 0) _exit(126);
      dup2(lineFd, 0);
      dup2(lineFd, 1);
      if (err >= 0) dup2(err, 2);
      execvp(args[0], args.data());
      _exit(127);
    }
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Peer() {
    if (!done_) {
      kill(pid_, SIGKILL);
      Wait(5000);
    }
    if (pidfd_ >= 0) close(pidfd_);
  }
  // The exit code (128 + signal), or -1 when it did not end in time.
  int Wait(int ms) {
    if (done_) return code_;
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    int st = 0;
    waitpid(pid_, &st, 0);
    done_ = true;
    code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return code_;
  }
  void Kill(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool done_ = false;
  int code_ = -1;
};

// Today's archive name, as the door names it in the time zone of the test.
std::string TodaysArchive() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char name[32];
  std::snprintf(name, sizeof name, "LEDG%02d%02d.ZIP", t.tm_mon + 1, t.tm_mday);
  return name;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The section files of the sample issue, sorted.
std::vector<std::string> SampleSections() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(std::string(QUILLAN_SOURCE_DIR) + "/sample/issue")) {
    std::string n = e.path().filename();
    if (n.size() > 4 && n.substr(n.size() - 4) == ".LGR") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Download : ::testing::Test {
  DoorDirs dirs;
  qtest::TempDir inbox;  // the caller's download directory
  DoorSys sys;
  std::unique_ptr<PtyCaller> door;
  size_t from = 0;

  void SetUp() override {
    for (const char* p : {"zip", "unzip", "rz", "rb", "rx"})
      if (!OnPath(p)) GTEST_SKIP() << "SKIP: " << p << " is not installed";
  }
  void Start(PtyCaller::Options options) {
    qtest::WriteDoorSys(options.cwd.empty() ? dirs.node() : options.cwd, sys);
    door = std::make_unique<PtyCaller>(std::move(options));
    ASSERT_TRUE(Expect(kMenuPrompt)) << door->caller().Dump();
  }
  void Start() { Start(dirs.CallOptions()); }
  // Waits for `text` in what the caller receives from `from` on, and moves
  // `from` past it.
  bool Expect(std::string_view text, int timeoutMs = kWait) {
    size_t at = std::string::npos;
    bool ok = door->WaitFor(
        [&] { return (at = door->CallerBytes().find(text, from)) != std::string::npos; },
        timeoutMs);
    if (ok) from = at + text.size();
    return ok;
  }
  bool Seen(std::string_view text) const {
    return door->CallerBytes().find(text, from) != std::string::npos;
  }
  // The receiver takes the line until it ends; the door's text after it is
  // read from where the receiver left off.
  int Receive(std::vector<std::string> argv) {
    // The harness reads the line without blocking; a receiver expects its
    // reads to wait.
    int fd = door->CallerFd();
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int code;
    {
      Peer peer(std::move(argv), fd, inbox.path());
      code = peer.Wait(60000);
    }
    fcntl(fd, F_SETFL, flags);
    from = door->CallerBytes().size();
    return code;
  }
  std::string Archive() const { return dirs.node() + "/" + TodaysArchive(); }
  void ExpectWholeArchive(const std::string& received) {
    int status = -1;
    std::string test = Capture("unzip -tq '" + received + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << test;
    EXPECT_EQ(SortedLines(Capture("unzip -Z1 '" + received + "'")), SampleSections());
  }
};

TEST_F(Download, ZmodemToRzAndPackedAnewAfterASuccess) {
  Start();
  door->Send("D\r");
  ASSERT_TRUE(Expect("Zipping up Ledgerly.  ")) << door->caller().Dump();
  ASSERT_TRUE(Expect("Please be patient."));
  ASSERT_TRUE(Expect("Finished.", 30000)) << door->caller().Dump();
  ASSERT_TRUE(Expect("Filename: "));
  ASSERT_TRUE(Expect(TodaysArchive()));
  ASSERT_TRUE(Expect("Filesize: "));
  std::string size = std::to_string(fs::file_size(Archive()));
  if (size.size() > 3) size.insert(size.size() - 3, ",");
  ASSERT_TRUE(Expect(size));
  ASSERT_TRUE(Expect("Estimated transfer time: "));
  ASSERT_TRUE(Expect("Time left in call      : "));
  ASSERT_TRUE(Expect("Please select a protocol:"));
  ASSERT_TRUE(Expect("] ? ")) << door->caller().Dump();
  EXPECT_TRUE(door->caller().Contains("Select [X C O Y Z] ?")) << door->caller().Dump();
  EXPECT_FALSE(door->caller().Contains("Ymodem/G"));
  door->Send("Z");
  ASSERT_TRUE(Expect("file(s) via "));
  ASSERT_TRUE(Expect("Zmodem\r\n"));
  EXPECT_EQ(Receive({"rz", "-y"}), 0) << ReadAll(inbox.Path(".peer.log"));
  ASSERT_TRUE(Expect(" - SUCCESSFUL! CPS = ")) << door->caller().Dump();
  ASSERT_TRUE(Expect("to continue? "));
  std::string received = inbox.Path(TodaysArchive());
  ASSERT_TRUE(fs::exists(received)) << ReadAll(inbox.Path(".peer.log"));
  EXPECT_EQ(ReadAll(received), ReadAll(Archive()));
  ExpectWholeArchive(received);

  // Sent, so the next D packs again.
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
  door->Send("D\r");
  ASSERT_TRUE(Expect("Zipping up Ledgerly.  "));
  ASSERT_TRUE(Expect("Finished.", 30000));
  ASSERT_TRUE(Expect("] ? "));
  door->Send("Q");  // given up: nothing sent
  ASSERT_TRUE(Expect(kMenuPrompt));
  door->Send("Q\r");
  auto exit = door->WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

}  // namespace
