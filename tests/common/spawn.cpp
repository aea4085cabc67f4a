#include "tests/common/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

extern char** environ;

namespace qtest {
namespace {

// "PATH=/bin" gives "PATH"; without a '=' the whole string is the name.
std::string NameOf(const std::string& assignment) {
  return assignment.substr(0, assignment.find('='));
}

void Unset(std::vector<std::string>& env, const std::string& name) {
  std::erase_if(env, [&](const std::string& e) { return NameOf(e) == name; });
}

// Removal comes before setting, so a name in both unsetEnv and env ends up set. Dropping the
// earlier entry each time leaves "TERM=b" alone after "TERM=a", "TERM=b".
std::vector<std::string> ChildEnvironment(const SpawnOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& name : o.unsetEnv) Unset(env, name);
  for (const std::string& assignment : o.env) {
    Unset(env, NameOf(assignment));
    env.push_back(assignment);
  }
  return env;
}

std::string ErrorText(const char* step, int err) {
  return std::string(step) + ": " + std::strerror(err);
}

ProcUsage FromRusage(const rusage& ru) {
  ProcUsage u;
  // 1.7 s of user and 0.6 s of system time add up as 1 + 1300000 / 1e6 = 2.3.
  u.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  u.peakRssKb = ru.ru_maxrss;
  return u;
}

// What the child tells the parent when it cannot get to exec.
struct ChildFailure {
  int step = 0;  // an index into kSteps
  int err = 0;
};
// The order must match the step numbers RunChild passes to Fail.
constexpr const char* kSteps[] = {"setsid", "controlling terminal", "descriptors", "chdir", "exec"};

// The standard descriptors opened before the fork, and closed after it.
struct OpenedStreams {
  std::array<int, 3> fds = {-1, -1, -1};
  // Only descriptors opened here; those of the caller appear in fds but are not closed.
  std::vector<int> owned;
  ~OpenedStreams() {
    for (int fd : owned) close(fd);
  }
};

std::string OpenStreams(const SpawnOptions& o, OpenedStreams* s) {
  for (int i = 0; i < 3; ++i) {
    const StdStream& st = o.stdio[static_cast<size_t>(i)];
    if (st.fd >= 0) {
      s->fds[static_cast<size_t>(i)] = st.fd;
      continue;
    }
    const std::string& path = st.path.empty() ? std::string("/dev/null") : st.path;
    // Output is appended: a path may be a log others write into too (a
    // bench run as `bench/fetch > log 2>&1` hands its children /dev/stderr,
    // which truncating would wipe the bench's own earlier lines from).
    int flags = i == 0 ? O_RDONLY : O_WRONLY | (st.path.empty() ? 0 : O_CREAT | O_APPEND);
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return ErrorText(("open " + path).c_str(), errno);
    s->owned.push_back(fd);
    s->fds[static_cast<size_t>(i)] = fd;
  }
  return {};
}

// The record is far below PIPE_BUF, so it arrives whole. _exit skips the exit handlers and stdio
// buffers copied from the parent, which would otherwise run or be written twice.
[[noreturn]] void Fail(int report, int step) {
  ChildFailure f{step, errno};
  ssize_t ignored = write(report, &f, sizeof f);
  (void)ignored;
  _exit(127);
}

// In the child: system calls only. `keep` is sorted and holds the
// descriptors handed over and `report`.
[[noreturn]] void RunChild(const SpawnOptions& o, const std::array<int, 3>& stdio,
                           const std::vector<int>& keep, int report, const char* program,
                           char** argv, char** envp) {
  // A blocked or ignored signal stays so across exec, so the parent's settings would otherwise
  // reach the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
    signal(sig, SIG_DFL);
  if (o.newSession && setsid() < 0) Fail(report, 0);
  // Must follow setsid: only a session leader without a terminal can take one as its controlling
  // terminal.
  if (o.newSession && o.controllingTerminal >= 0 && ioctl(o.controllingTerminal, TIOCSCTTY, 0) < 0)
    Fail(report, 1);
  // Each source moves above 2 first, so that putting one in place never
  // overwrites another that has one of the standard numbers.
  int moved[3];
  for (int i = 0; i < 3; ++i)
    if ((moved[i] = fcntl(stdio[static_cast<size_t>(i)], F_DUPFD_CLOEXEC, 3)) < 0) Fail(report, 2);
  // dup2 leaves close-on-exec off on the new number, so 0 to 2 survive exec; the moved copies are
  // closed below.
  for (int i = 0; i < 3; ++i)
    if (dup2(moved[i], i) < 0) Fail(report, 2);
  // Nothing else of the parent's reaches the program: a stray copy of a
  // line would keep it from reading as hung up.
  int next = 3;
  // Closes the gaps between kept numbers: with 5 and 9 kept, 3-4, then 6-8, then everything from
  // 10. This needs ascending order; the max keeps duplicates from moving `next` back.
  for (int fd : keep) {
    if (fd > next) close_range(static_cast<unsigned>(next), static_cast<unsigned>(fd - 1), 0);
    next = std::max(next, fd + 1);
  }
  close_range(static_cast<unsigned>(next), ~0U, 0);
  // `report` is left close-on-exec on purpose: its closing is how the parent learns that exec
  // succeeded.
  for (int fd : o.handOver)
    if (fcntl(fd, F_SETFD, 0) < 0) Fail(report, 2);
  // Before exec, so a relative program path with a slash is looked up from the new directory.
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) Fail(report, 3);
  environ = envp;  // execvp looks PATH up in the child's environment
  execvp(program, argv);
  Fail(report, 4);
}

}  // namespace

// The friend through which Spawn fills in Child's private fields.
struct Spawner {
  static Child Make(pid_t pid, int pidfd, bool ownGroup) {
    Child c;
    c.pid_ = pid;
    c.pidfd_ = pidfd;
    c.ownGroup_ = ownGroup;
    return c;
  }
};

SpawnResult Spawn(const SpawnOptions& o) {
  SpawnResult result;
  if (o.argv.empty()) {
    result.error = "no program";
    return result;
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> argStrings = o.argv, env = ChildEnvironment(o);
  std::string program = o.program.empty() ? o.argv[0] : o.program;
  std::vector<char*> argv, envp;
  // These pointers lead into argStrings and env, which must not change or go away before the fork.
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  OpenedStreams streams;
  result.error = OpenStreams(o, &streams);
  if (!result.error.empty()) return result;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = ErrorText("pipe", errno);
    return result;
  }
  std::vector<int> keep = o.handOver;
  keep.push_back(report[1]);
  std::sort(keep.begin(), keep.end());

  pid_t pid = fork();
  if (pid == 0)
    RunChild(o, streams.fds, keep, report[1], program.c_str(), argv.data(), envp.data());
  // With this copy open, the read below would never see the pipe end after a successful exec.
  close(report[1]);
  if (pid < 0) {
    result.error = ErrorText("fork", errno);
    close(report[0]);
    return result;
  }
  // The child is not yet reaped, so the pid is certainly still its own. The error is kept aside
  // because later calls may overwrite errno.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int pidfdErr = errno;
  Child child = Spawner::Make(pid, pidfd, o.newSession);
  // The pipe closes on a successful exec; otherwise it carries the error.
  ChildFailure failure;
  ssize_t got;
  do got = read(report[0], &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  // A full record means a step failed, and the child is already exiting, so the wait is short.
  // Zero bytes mean that exec closed the pipe.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    child.Wait(-1);
    result.error = ErrorText(kSteps[failure.step], failure.err);
    return result;
  }
  if (pidfd < 0) {
    result.error = ErrorText("pidfd_open", pidfdErr);
    return result;  // the child is killed and reaped on the way out
  }
  result.child = std::move(child);
  return result;
}

// With pid_ and pidfd_ at -1, the source's destructor neither kills nor closes anything.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      ownGroup_(other.ownGroup_),
      status_(std::exchange(other.status_, std::nullopt)),
      usage_(std::exchange(other.usage_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held until now is killed and reaped first; overwriting its pid would leave it
    // running unowned.
    Release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    ownGroup_ = other.ownGroup_;
    status_ = std::exchange(other.status_, std::nullopt);
    usage_ = std::exchange(other.usage_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  Release();
}

// SIGKILL cannot be caught, hence the wait without a limit. The pidfd is closed last because Wait
// still polls it.
void Child::Release() {
  if (pid_ > 0 && !status_) {
    Signal(SIGKILL, true);
    Wait(-1);
  }
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

void Child::Signal(int sig, bool group) {
  if (pid_ <= 0 || status_) return;
  // Unreaped, the child's pid and so its group id cannot have been reused.
  if (group && ownGroup_ && kill(-pid_, sig) == 0) return;
  kill(pid_, sig);
}

std::optional<ExitStatus> Child::Wait(int timeoutMs) {
  if (status_ || pid_ <= 0) return status_;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (r == 0) return std::nullopt;
  }
  int st = 0;
  rusage ru{};
  pid_t r;
  // The pidfd has already reported the exit, so WNOHANG does not miss it. Without a pidfd this
  // blocks whatever timeoutMs says, which happens only inside Spawn, as it returns no such child.
  do r = wait4(pid_, &st, pidfd_ >= 0 ? WNOHANG : 0, &ru);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return std::nullopt;
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  status_ = s;
  usage_ = FromRusage(ru);
  return status_;
}

std::optional<ProcUsage> ReadProcUsage(pid_t pid) {
  std::string base = "/proc/" + std::to_string(pid);
  std::ifstream statFile(base + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The name may itself hold spaces and parentheses, as in "12 (a) b) S 1", so only the last ')'
  // ends it.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  // After "pid (comm)" come state (field 3) ... utime (14) and stime (15).
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  long long utime = -1, stime = -1;
  // The first word after the name is field 3, so n is the field's number in the file.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoll(field);
    if (n == 15) stime = std::stoll(field);
  }
  if (utime < 0 || stime < 0) return std::nullopt;

  std::ifstream status(base + "/status");
  std::string line;
  long hwm = -1;
  // stol skips the blanks and stops at the unit: "VmHWM:  5120 kB" gives 5120.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
  if (hwm < 0) return std::nullopt;
  ProcUsage u;
  // The times are in clock ticks: 250 at 100 per second make 2.5 s.
  u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  u.peakRssKb = hwm;
  return u;
}

}  // namespace qtest
