// fork and exec with the usual care: signals are blocked across the fork so
// that none of the door's handlers runs in the new process before it has set
// them back; the exec's failure comes back through a close-on-exec pipe, so
// a program that cannot be started is told apart from one that ran and
// failed; every descriptor above 2 is marked close-on-exec, so the caller's
// line and the sysop's terminal never reach the program. The end of the
// program is watched through a pidfd, which poll() can wait on beside the
// line; without one (old kernels) Wait() blocks until the program ends.
#include "support/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/dos_error.h"

namespace tarnell {
namespace {

constexpr int kDosNoMemory = 8;
constexpr int kDosBadFormat = 11;

void MarkDescriptorsCloseOnExec() {
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = 3; fd < limit; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// In the new process, after fork: nothing here may allocate or lock.
[[noreturn]] void BecomeProgram(const ChildCommand& command, char* const* argv, int errorFd) {
  setpgid(0, 0);
  if (command.prepareChild) command.prepareChild();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int in = open("/dev/null", O_RDONLY);
  int out = command.outputToTerminal ? open("/dev/tty", O_WRONLY | O_NOCTTY) : -1;
  if (out < 0) out = open("/dev/null", O_WRONLY);
  if (in >= 0 && in != 0) dup2(in, 0);
  if (out >= 0 && out != 1) dup2(out, 1);
  if (out >= 0 && out != 2) dup2(out, 2);
  if (in > 2) close(in);
  if (out > 2) close(out);
  MarkDescriptorsCloseOnExec();
  execv(argv[0], argv);
  int err = errno;
  [[maybe_unused]] ssize_t n = write(errorFd, &err, sizeof err);
  _exit(127);
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::string found = SearchPath(getenv("PATH"), name);
  return found.empty() ? name : found;
}

std::string SearchPath(const char* pathVariable, const std::string& name) {
  std::string path = pathVariable ? pathVariable : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = end > start ? path.substr(start, end - start) : ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

int DosErrorForStart(int err) {
  switch (err) {
    case ENOMEM:
    case EAGAIN:
      return kDosNoMemory;
    case ENOEXEC:
    case ELIBBAD:
      return kDosBadFormat;
    default:
      return DosErrorFromErrno(err);
  }
}

PosixChildProcess::~PosixChildProcess() {
  if (pid_ > 0) {
    Kill();
    while (!Reap(true)) {
    }
  }
  if (pidfd_ >= 0) close(pidfd_);
}

int PosixChildProcess::Start(const ChildCommand& command) {
  if (pid_ > 0) return DosErrorFromErrno(EBUSY);
  std::vector<std::string> words;
  words.push_back(command.program);
  words.insert(words.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return DosErrorForStart(errno);
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  pid_t pid = fork();
  if (pid == 0) BecomeProgram(command, argv.data(), errorPipe[1]);
  int forkErr = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(errorPipe[1]);
  if (pid < 0) {
    close(errorPipe[0]);
    return DosErrorForStart(forkErr);
  }
  // Also from here, so the group exists before the first signal to it,
  // whichever process runs first.
  setpgid(pid, pid);
  int err = 0;
  ssize_t n;
  do {
    n = read(errorPipe[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(errorPipe[0]);
  pid_ = pid;
  if (n == static_cast<ssize_t>(sizeof err)) {
    while (!Reap(true)) {
    }
    return DosErrorForStart(err);
  }
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  exitCode_ = -1;
  return 0;
}

bool PosixChildProcess::Reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  exitCode_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  return true;
}

bool PosixChildProcess::Wait(int lineFd, int wakeFd, int64_t timeoutMs) {
  if (pid_ <= 0 || Reap(false)) return true;
  // Without a pidfd nothing can wait on the program beside the line; a
  // signal for the door still interrupts the wait.
  if (pidfd_ < 0) return Reap(true);
  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {pidfd_, POLLIN, 0};
  // The line is watched for a hang-up only: what the caller types meanwhile
  // must not wake the door again and again.
  if (lineFd >= 0) fds[n++] = {lineFd, 0, 0};
  if (wakeFd >= 0) fds[n++] = {wakeFd, POLLIN, 0};
  int ms = static_cast<int>(std::clamp<int64_t>(timeoutMs, 0, 1 << 30));
  poll(fds, n, ms);
  return Reap(fds[0].revents != 0);
}

void PosixChildProcess::Terminate() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
}

void PosixChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

}  // namespace tarnell
