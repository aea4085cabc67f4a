#include "tests/common/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace qtest {

const char* PeerLinkName(PeerLink link) {
  return link == PeerLink::kPty ? "Pty" : "SocketPair";
}

LinkEnds::LinkEnds(LinkEnds&& other) noexcept
    : ours(std::exchange(other.ours, -1)), theirs(std::exchange(other.theirs, -1)) {}

LinkEnds::~LinkEnds() {
  CloseOurs();
  CloseTheirs();
}

void LinkEnds::CloseOurs() {
  if (ours >= 0) close(ours);
  ours = -1;
}

void LinkEnds::CloseTheirs() {
  if (theirs >= 0) close(theirs);
  theirs = -1;
}

namespace {

PeerOptions WithFiles(const std::string& cwd, const std::string& stderrPath) {
  PeerOptions o;
  o.cwd = cwd;
  o.stderrPath = stderrPath;
  return o;
}

}  // namespace

LinkEnds OpenLink(PeerLink link) {
  LinkEnds l;
  int fds[2];
  if (link == PeerLink::kPty) {
    // One set of modes serves both ends of a pty pair: raw, no echo, no
    // flow control, every byte through as it is.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&fds[0], &fds[1], nullptr, &raw, nullptr) != 0) return l;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  } else if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return l;
  }
  l.ours = fds[0];
  l.theirs = fds[1];
  return l;
}

PeerProcess::PeerProcess(PeerLink link, const std::vector<std::string>& argv,
                         const PeerOptions& options) {
  LinkEnds ends = OpenLink(link);
  if (ends.ours < 0) return;
  Start(ends.theirs, argv, options);
  if (pid_ > 0) fd_ = std::exchange(ends.ours, -1);
}

PeerProcess::PeerProcess(PeerLink link, const std::vector<std::string>& argv,
                         const std::string& cwd, const std::string& stderrPath)
    : PeerProcess(link, argv, WithFiles(cwd, stderrPath)) {}

PeerProcess::PeerProcess(int line, const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& stderrPath) {
  if (line >= 0) Start(line, argv, WithFiles(cwd, stderrPath));
}

void PeerProcess::Start(int line, const std::vector<std::string>& argv,
                        const PeerOptions& options) {
  if (argv.empty()) return;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* err = options.stderrPath.empty() ? "/dev/null" : options.stderrPath.c_str();
  if (options.rows > 0) {
    winsize ws{static_cast<unsigned short>(options.rows), static_cast<unsigned short>(options.cols),
               0, 0};
    ioctl(line, TIOCSWINSZ, &ws);
  }

  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (options.controllingTerminal) ioctl(line, TIOCSCTTY, 0);
    int log = options.stderrOnLine ? -1 : open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(line, 0);
    dup2(line, 1);
    dup2(options.stderrOnLine ? line : log, 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    closefrom(3);
    signal(SIGPIPE, SIG_DFL);
    for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return;
  pid_ = pid;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    Wait(5000);
  }
  if (pidfd_ >= 0) close(pidfd_);
  CloseFd();
}

void PeerProcess::CloseFd() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void PeerProcess::Signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

int PeerProcess::Wait(int timeoutMs) {
  if (reaped_) return exitCode_;
  if (pid_ <= 0) return -1;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (r == 0) return -1;
  }
  int st = 0;
  if (waitpid(pid_, &st, 0) != pid_) return -1;
  reaped_ = true;
  exitCode_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return exitCode_;
}

int PeerProcess::WaitOrKill(int timeoutMs) {
  int code = Wait(timeoutMs);
  if (code == -1 && !reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(5000);
    return -1;
  }
  return code;
}

bool OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace qtest
