/*
 * Runs one program through Spawn, collects its output and error from two pipes, and returns them
 * with its exit status. Both pipes are read in one poll loop, because a child blocked on a full
 * error pipe would never finish its output. The loop ends when both pipes have ended or the time
 * is up, and the child is reaped after it.
 */
#include "tests/common/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <optional>

namespace qtest {
namespace {

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>& env, int timeoutMs) {
  ProgramResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  SpawnOptions s;
  s.argv = argv;
  s.cwd = cwd;
  s.env = env;
  s.stdio[1].fd = out[1];
  s.stdio[2].fd = err[1];
  // In the test's own session and process group, as a shell runs a
  // command in the foreground.
  s.newSession = false;
  SpawnResult started = Spawn(s);
  // While a write end stayed open here, the pipes would never read as ended.
  close(out[1]);
  close(err[1]);
  if (!started.Started()) {
    // As a shell reports a command it cannot run.
    close(out[0]);
    close(err[0]);
    result.status.code = 127;
    result.err = started.error + "\n";
    return result;
  }
  Child& child = *started.child;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  long long deadline = NowMs() + timeoutMs;
  int open = 2;
  while (open > 0) {
    // Worked out anew each turn, so steady output does not extend the limit: 12000 ms into 30000,
    // poll waits at most 18000.
    long long left = deadline - NowMs();
    if (left <= 0) {
      result.timedOut = true;
      child.Signal(SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll() skips entries with a negative descriptor, so the other pipe goes on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  if (std::optional<ExitStatus> status = child.Wait(-1)) result.status = *status;
  return result;
}

}  // namespace qtest
