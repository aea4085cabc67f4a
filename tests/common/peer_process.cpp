/*
 * Sets up a child process that talks to the test over a pty pair or a socketpair. OpenLink makes
 * both ends, Start spawns the child on one of them, and PeerProcess keeps the other in fd_.
 * Descriptors use -1 for "none", which lets the closing functions run more than once. Wait and
 * WaitOrKill turn the child's end into a single int.
 */
#include "tests/common/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <utility>

namespace qtest {

const char* PeerLinkName(PeerLink link) {
  return link == PeerLink::kPty ? "Pty" : "SocketPair";
}

// The source is left with -1 in both ends, so its destructor does not close descriptors that now
// belong to this object.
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
    // openpty takes no close-on-exec flag, unlike socketpair below, so it is set on each end
    // afterwards.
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
  // Ownership of our end moves only once the child runs; otherwise `ends` closes it on return.
  // Their end is closed here in both cases, so this process keeps no copy that would hide the
  // child's exit from a reader of fd_.
  if (Started()) fd_ = std::exchange(ends.ours, -1);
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
  // The size is set before the spawn, so the child finds it at its first query.
  if (options.rows > 0) {
    winsize ws{static_cast<unsigned short>(options.rows), static_cast<unsigned short>(options.cols),
               0, 0};
    ioctl(line, TIOCSWINSZ, &ws);
  }
  SpawnOptions s;
  s.argv = argv;
  s.cwd = options.cwd;
  s.env = options.env;
  s.stdio[0].fd = line;
  s.stdio[1].fd = line;
  if (options.stderrOnLine) {
    s.stdio[2].fd = line;
  } else {
    s.stdio[2].path = options.stderrPath;  // empty: /dev/null
  }
  if (options.controllingTerminal) s.controllingTerminal = line;
  SpawnResult started = Spawn(s);
  if (started.Started()) child_ = std::move(started.child);
}

PeerProcess::~PeerProcess() {
  child_.reset();  // kills and reaps one still running
  CloseFd();
}

void PeerProcess::CloseFd() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void PeerProcess::Signal(int sig) {
  if (child_) child_->Signal(sig);
}

int PeerProcess::Wait(int timeoutMs) {
  if (!child_) return -1;
  std::optional<ExitStatus> s = child_->Wait(timeoutMs);
  if (!s) return -1;
  // A child ended by SIGKILL (9) gives 128 + 9 = 137.
  return s->Exited() ? s->code : 128 + s->signal;
}

int PeerProcess::WaitOrKill(int timeoutMs) {
  int code = Wait(timeoutMs);
  // Wait also gives -1 when there is no child, hence the further checks. After a kill the result
  // stays -1 rather than 137, which marks the timeout.
  if (code == -1 && child_ && !child_->Reaped()) {
    child_->Signal(SIGKILL);
    Wait(5000);
    return -1;
  }
  return code;
}

bool OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  // An unset PATH falls back to two standard directories; empty entries are skipped.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace qtest
