#include "tests/common/pty_caller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qtest {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kSendTimeoutMs = 5000;

int MsLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

SteadyClock::time_point DeadlineIn(int ms) {
  return SteadyClock::now() + std::chrono::milliseconds(ms);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A pty pair with the window size set, both ends closed on exec and the
// master non-blocking.
bool OpenPty(int rows, int cols, int* master, int* slave, std::string* slavePath) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (openpty(master, slave, nullptr, nullptr, &ws) != 0) return false;
  fcntl(*master, F_SETFD, FD_CLOEXEC);
  fcntl(*slave, F_SETFD, FD_CLOEXEC);
  fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
  char name[256];
  if (ttyname_r(*slave, name, sizeof name) == 0) *slavePath = name;
  return true;
}

}  // namespace

size_t PastTerminalProbe(std::string_view bytes) {
  constexpr std::string_view kProbe = "\x1b[6n\xc3\xa9\x1b[6n";
  if (bytes.substr(0, kProbe.size()) != kProbe) return 0;
  size_t at = kProbe.size();
  for (std::string_view erase : {"\b\b  \b\b", "\b \b"})
    if (bytes.substr(at, erase.size()) == erase) return at + erase.size();
  return at;
}

PtyCaller::PtyCaller(Options options)
    : caller_(options.rows, options.cols, options.callerEncoding),
      local_(options.rows, options.cols, Encoding::kUtf8),
      answerQueries_(options.answerQueries) {
  callerTerm_.screen = &caller_;
  callerTerm_.log = &callerLog_;
  localTerm_.screen = &local_;
  localTerm_.log = &localLog_;
  Start(options);
  if (!Started()) ADD_FAILURE() << "cannot start " << options.program << ": " << startError_;
}

void PtyCaller::Start(const Options& options) {
  int ctlMaster = -1, ctlSlave = -1;
  std::string ctlPath;
  if (!OpenPty(options.rows, options.cols, &ctlMaster, &ctlSlave, &ctlPath)) {
    startError_ = std::string("openpty: ") + std::strerror(errno);
    return;
  }
  // What the harness sets in the child's environment; the test's own
  // settings and removals come after it, so they win.
  std::vector<std::string> ours;
  SpawnOptions s;
  if (options.lineOnSecondPty) {
    int lineMaster = -1;
    if (!OpenPty(options.rows, options.cols, &lineMaster, &lineSlaveHold_, &linePath_)) {
      startError_ = std::string("openpty: ") + std::strerror(errno);
      close(ctlMaster);
      close(ctlSlave);
      return;
    }
    callerTerm_.master = lineMaster;
    localTerm_.master = ctlMaster;
    ours = {"TARNELL_LINE=" + linePath_, "TERM=xterm-256color", "LC_ALL=C.UTF-8"};
    s.unsetEnv = {"LINES", "COLUMNS"};
  } else {
    callerTerm_.master = ctlMaster;
    linePath_ = ctlPath;
    s.unsetEnv = {"TARNELL_LINE"};
  }
  runtimeDir_ = options.runtimeDir;
  if (runtimeDir_.empty()) runtimeDir_ = ownRuntimeDir_.emplace().path();
  ours.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
  for (const std::string& assignment : ours) {
    std::string name = assignment.substr(0, assignment.find('='));
    if (std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) == options.unsetEnv.end())
      s.env.push_back(assignment);
  }
  s.unsetEnv.insert(s.unsetEnv.end(), options.unsetEnv.begin(), options.unsetEnv.end());
  s.env.insert(s.env.end(), options.env.begin(), options.env.end());

  s.program = options.program;
  s.argv.push_back(options.argv0.empty() ? options.program : options.argv0);
  s.argv.insert(s.argv.end(), options.args.begin(), options.args.end());
  s.cwd = options.cwd;
  for (StdStream& stream : s.stdio) stream.fd = ctlSlave;
  if (!options.stderrPath.empty()) s.stdio[2] = StdStream{-1, options.stderrPath};
  s.controllingTerminal = ctlSlave;
  SpawnResult started = Spawn(s);
  close(ctlSlave);
  if (!started.Started()) {
    startError_ = started.error;
    return;
  }
  child_ = std::move(started.child);
  pid_ = child_->pid();
}

PtyCaller::~PtyCaller() {
  if (pid_ > 0 && !exit_) {
    Kill(SIGKILL);
    Reap(true);
  }
  CloseFd(callerTerm_.master);
  CloseFd(localTerm_.master);
  CloseFd(lineSlaveHold_);
}

void PtyCaller::Reap(bool block) {
  if (!child_ || exit_) return;
  exit_ = child_->Wait(block ? -1 : 0);
  if (!exit_) return;
  exitUsage_ = child_->ExitUsage();
  // What it wrote before it went is in the pty's buffer by now.
  ReadAvailable(callerTerm_);
  ReadAvailable(localTerm_);
}

size_t PtyCaller::ReadAvailable(Terminal& t) {
  size_t total = 0;
  char buf[4096];
  while (t.master >= 0 && !t.drained) {
    ssize_t n = read(t.master, buf, sizeof buf);
    if (n > 0) {
      std::string_view bytes(buf, static_cast<size_t>(n));
      t.log->append(bytes);
      t.screen->Feed(bytes);
      total += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    t.drained = true;  // EIO (or EOF): every slave descriptor is closed
  }
  // Answers to the child's queries go back on the same line. They are a
  // few bytes, which a pty always has room for.
  std::string replies = t.screen->TakeReplies();
  if (&t == &callerTerm_ && !answerQueries_) replies.clear();
  if (!replies.empty() && t.master >= 0) {
    ssize_t ignored = write(t.master, replies.data(), replies.size());
    (void)ignored;
  }
  return total;
}

bool PtyCaller::PumpOnce(int timeoutMs, size_t* bytesRead, int writeFd) {
  pollfd fds[4];
  Terminal* terms[2] = {&callerTerm_, &localTerm_};
  int n = 0;
  for (Terminal* t : terms)
    if (t->master >= 0 && !t->drained)
      fds[n++] = {t->master, static_cast<short>(POLLIN | (t->master == writeFd ? POLLOUT : 0)), 0};
  bool childPolled = child_ && !exit_;
  if (childPolled) fds[n++] = {child_->pidfd(), POLLIN, 0};
  int r = poll(fds, static_cast<nfds_t>(n), timeoutMs);
  if (r < 0) return false;  // EINTR: the caller's loop polls again with the time left
  bool writable = false;
  for (int i = 0; i < n; ++i)
    if (fds[i].fd == writeFd && (fds[i].revents & POLLOUT)) writable = true;
  // Output first, so that everything the child wrote before it exited is
  // on the screens when its exit is seen.
  for (Terminal* t : terms) *bytesRead += ReadAvailable(*t);
  if (childPolled && (fds[n - 1].revents & POLLIN)) {
    size_t before = callerLog_.size() + localLog_.size();
    Reap(false);
    *bytesRead += callerLog_.size() + localLog_.size() - before;
  }
  return writable;
}

bool PtyCaller::Quiet() const {
  return pid_ <= 0 || exit_.has_value();
}

size_t PtyCaller::Pump(int ms) {
  size_t bytes = 0;
  auto deadline = DeadlineIn(ms);
  // Once the child has gone only what is already buffered can come.
  do PumpOnce(Quiet() ? 0 : MsLeft(deadline), &bytes);
  while (MsLeft(deadline) > 0 && !Quiet());
  return bytes;
}

bool PtyCaller::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = DeadlineIn(timeoutMs);
  size_t bytes = 0;
  for (;;) {
    if (done()) return true;
    if (Quiet() || MsLeft(deadline) == 0) return false;
    PumpOnce(MsLeft(deadline), &bytes);
  }
}

bool PtyCaller::WaitFor(std::string_view callerText, int timeoutMs) {
  return WaitFor([&] { return caller_.Contains(callerText); }, timeoutMs);
}

bool PtyCaller::WaitForLocal(std::string_view localText, int timeoutMs) {
  return WaitFor([&] { return local_.Contains(localText); }, timeoutMs);
}

bool PtyCaller::WaitForAfter(std::string_view text, size_t& from, int timeoutMs) {
  size_t at = std::string::npos;
  bool ok = WaitFor([&] { return (at = CallerBytes().find(text, from)) != std::string::npos; },
                    timeoutMs);
  if (ok) from = at + text.size();
  return ok;
}

bool PtyCaller::WriteAll(int fd, std::string_view bytes) {
  if (fd < 0) return false;
  auto deadline = DeadlineIn(kSendTimeoutMs);
  size_t ignored = 0;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // The child's input is full: keep reading its output while waiting, so
    // a child blocked on writing gets on to reading.
    if (MsLeft(deadline) == 0) return false;
    PumpOnce(MsLeft(deadline), &ignored, fd);
  }
  return true;
}

bool PtyCaller::Send(std::string_view bytes) {
  return WriteAll(callerTerm_.master, bytes);
}

bool PtyCaller::SendLocal(std::string_view bytes) {
  return WriteAll(localTerm_.master, bytes);
}

void PtyCaller::Resize(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (callerTerm_.master < 0 || ioctl(callerTerm_.master, TIOCSWINSZ, &ws) != 0)
    ADD_FAILURE() << "cannot resize the caller's pty: " << std::strerror(errno);
}

void PtyCaller::HangUp() {
  // Closing the master hangs up the slave for every descriptor of it, the
  // one the harness holds included.
  CloseFd(callerTerm_.master);
  CloseFd(lineSlaveHold_);
}

std::optional<ExitStatus> PtyCaller::WaitExit(int timeoutMs) {
  auto deadline = DeadlineIn(timeoutMs);
  size_t bytes = 0;
  while (!exit_ && pid_ > 0) {
    if (MsLeft(deadline) == 0) {
      Reap(false);
      break;
    }
    PumpOnce(MsLeft(deadline), &bytes);
  }
  return exit_;
}

void PtyCaller::Kill(int sig) {
  // The child leads its own session and process group: this reaches what
  // it started too (a shell's commands, a transfer program).
  if (child_ && !exit_) child_->Signal(sig, true);
}

bool PtyCaller::Running() {
  Reap(false);
  return pid_ > 0 && !exit_;
}

}  // namespace qtest
