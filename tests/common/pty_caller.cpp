#include "tests/common/pty_caller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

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

std::string NameOf(const std::string& assignment) {
  return assignment.substr(0, assignment.find('='));
}

void SetVar(std::vector<std::string>& env, const std::string& assignment) {
  std::string name = NameOf(assignment);
  std::erase_if(env, [&](const std::string& e) { return NameOf(e) == name; });
  env.push_back(assignment);
}

void UnsetVar(std::vector<std::string>& env, const std::string& name) {
  std::erase_if(env, [&](const std::string& e) { return NameOf(e) == name; });
}

ProcUsage FromRusage(const rusage& ru) {
  ProcUsage u;
  u.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  u.peakRssKb = ru.ru_maxrss;
  return u;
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

std::optional<ProcUsage> ReadProcUsage(pid_t pid) {
  std::string base = "/proc/" + std::to_string(pid);
  std::ifstream statFile(base + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  // After "pid (comm)" come state (field 3) ... utime (14) and stime (15).
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  long long utime = -1, stime = -1;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoll(field);
    if (n == 15) stime = std::stoll(field);
  }
  if (utime < 0 || stime < 0) return std::nullopt;

  std::ifstream status(base + "/status");
  std::string line;
  long hwm = -1;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
  if (hwm < 0) return std::nullopt;
  ProcUsage u;
  u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  u.peakRssKb = hwm;
  return u;
}

PtyCaller::PtyCaller(Options options)
    : caller_(options.rows, options.cols, options.callerEncoding),
      local_(options.rows, options.cols, Encoding::kUtf8) {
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
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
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
    SetVar(env, "TARNELL_LINE=" + linePath_);
    SetVar(env, "TERM=xterm-256color");
    SetVar(env, "LC_ALL=C.UTF-8");
    UnsetVar(env, "LINES");
    UnsetVar(env, "COLUMNS");
  } else {
    callerTerm_.master = ctlMaster;
    linePath_ = ctlPath;
    UnsetVar(env, "TARNELL_LINE");
  }
  runtimeDir_ = options.runtimeDir;
  if (runtimeDir_.empty()) runtimeDir_ = ownRuntimeDir_.emplace().path();
  SetVar(env, "XDG_RUNTIME_DIR=" + runtimeDir_);
  for (const std::string& name : options.unsetEnv) UnsetVar(env, name);
  for (const std::string& assignment : options.env) SetVar(env, assignment);

  // Everything the child needs is made before fork: after it, the child
  // only makes system calls.
  std::vector<std::string> argStrings;
  argStrings.push_back(options.argv0.empty() ? options.program : options.argv0);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* program = options.program.c_str();
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const char* errPath = options.stderrPath.empty() ? nullptr : options.stderrPath.c_str();

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    close(ctlSlave);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
      signal(sig, SIG_DFL);
    int err = 0;
    if (setsid() < 0 || ioctl(ctlSlave, TIOCSCTTY, 0) < 0) err = errno;
    // Through a descriptor above 2, so that dup2 also works when the slave
    // itself got one of the standard numbers.
    int s = err ? -1 : fcntl(ctlSlave, F_DUPFD, 3);
    if (!err && s < 0) err = errno;
    if (!err && (dup2(s, 0) < 0 || dup2(s, 1) < 0 || dup2(s, 2) < 0)) err = errno;
    if (!err) close(s);
    if (!err && errPath) {
      int e = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (e < 0 || dup2(e, 2) < 0) err = errno;
      if (e > 2) close(e);
    }
    if (!err && cwd && chdir(cwd) != 0) err = errno;
    if (!err) {
      environ = envp.data();  // execvp looks PATH up in the new environment
      execvp(program, argv.data());
      err = errno;
    }
    ssize_t ignored = write(errPipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(errPipe[1]);
  close(ctlSlave);
  if (pid < 0) {
    startError_ = std::string("fork: ") + std::strerror(errno);
    close(errPipe[0]);
    return;
  }
  pid_ = pid;
  // The pipe closes on a successful exec; otherwise it carries errno.
  int childErr = 0;
  ssize_t got;
  do got = read(errPipe[0], &childErr, sizeof childErr);
  while (got < 0 && errno == EINTR);
  close(errPipe[0]);
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (got == static_cast<ssize_t>(sizeof childErr)) {
    startError_ = std::strerror(childErr);
    Reap(true);
    pid_ = -1;
    return;
  }
  if (pidfd_ < 0) {
    startError_ = std::string("pidfd_open: ") + std::strerror(errno);
    Kill();
    Reap(true);
    pid_ = -1;
  }
}

PtyCaller::~PtyCaller() {
  if (pid_ > 0 && !exit_) {
    Kill(SIGKILL);
    Reap(true);
  }
  CloseFd(callerTerm_.master);
  CloseFd(localTerm_.master);
  CloseFd(lineSlaveHold_);
  CloseFd(pidfd_);
}

void PtyCaller::Reap(bool block) {
  if (pid_ <= 0 || exit_) return;
  int status = 0;
  rusage ru{};
  pid_t r;
  do r = wait4(pid_, &status, block ? 0 : WNOHANG, &ru);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  exit_ = s;
  exitUsage_ = FromRusage(ru);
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
  bool childPolled = pidfd_ >= 0 && !exit_;
  if (childPolled) fds[n++] = {pidfd_, POLLIN, 0};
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
  if (pid_ <= 0 || exit_) return;
  // The child leads its own session and process group: this reaches what
  // it started too (a shell's commands, a transfer program).
  if (kill(-pid_, sig) != 0) kill(pid_, sig);
}

bool PtyCaller::Running() {
  Reap(false);
  return pid_ > 0 && !exit_;
}

}  // namespace qtest
