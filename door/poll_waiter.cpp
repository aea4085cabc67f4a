#include "door/poll_waiter.h"

#include <poll.h>

#include <algorithm>

#include "console/keyboard.h"
#include "console/presenter.h"
#include "door/monitor_server.h"
#include "serial/port.h"
#include "support/child_process.h"
#include "support/signals.h"

namespace tarnell {
namespace {

// The descriptors of one wait, and where each source's went.
struct PollSet {
  static constexpr int kOwn = 5;
  pollfd fds[kOwn + MonitorServer::kMaxPollFds];
  nfds_t n = 0;
  int line = -1, output = -1, key = -1, signal = -1, child = -1;

  int Add(int fd, short events) {
    fds[n] = {fd, events, 0};
    return static_cast<int>(n++);
  }
  bool Came(int at) const { return at >= 0 && fds[at].revents != 0; }
};

// Input already buffered (by the port or by the terminal library) does not
// make its descriptor readable again; nor does a level already reached.
uint8_t AlreadyThere(const WaitSet& set) {
  if (set.lineInput && set.line && set.line->CharReady()) return kWokeByLine;
  if (set.keyboard && set.keyboard->KeyPressed()) return kWokeByKey;
  return kWokeByNothing;
}

}  // namespace

uint8_t PollWaiter::Wait(const WaitSet& set) {
  if (uint8_t now = AlreadyThere(set)) return now;
  int64_t timeout = set.timeoutMs;
  PollSet p;
  Port* line = set.line;
  // POLLRDHUP: a connection the peer closed; a tty reports its hang-up as
  // POLLHUP, which poll gives whatever was asked.
  if (line && line->InputFd() >= 0)
    p.line = p.Add(line->InputFd(), set.lineInput ? POLLIN : POLLRDHUP);
  if (line && set.outputLevel) {
    Port::OutputWake w = line->WakeForOutput(*set.outputLevel);
    if (w.fd < 0 && w.lookAgainMs == 0) return kWokeByOutput;
    if (w.fd >= 0) p.output = p.Add(w.fd, POLLOUT);
    if (w.lookAgainMs >= 0) timeout = std::min(timeout, w.lookAgainMs);
  }
  if (set.keyboard && set.keyboard->InputFd() >= 0) p.key = p.Add(set.keyboard->InputFd(), POLLIN);
  if (SignalWakeFd() >= 0) p.signal = p.Add(SignalWakeFd(), POLLIN);
  if (set.child && set.child->EndFd() >= 0) p.child = p.Add(set.child->EndFd(), POLLIN);
  nfds_t first = p.n;
  if (monitors_) {
    monitors_->Present();
    // A change held back for its frame time, or a connection's hello
    // deadline, shortens the wait; with nobody attached there is none.
    int64_t due = monitors_->MsUntilDue();
    if (due >= 0) timeout = std::min(timeout, due);
    p.n += static_cast<nfds_t>(monitors_->AddPollFds(p.fds + first, MonitorServer::kMaxPollFds));
  }
  if (presenter_) presenter_->Present(screen_);
  int ms = static_cast<int>(std::clamp<int64_t>(timeout, 0, 1 << 30));
  // A child without a pidfd (an old kernel) is waited for by its own wait,
  // which still watches the line and the signals.
  int ready =
      set.child && p.child < 0
          ? (set.child->Wait(p.line >= 0 ? p.fds[p.line].fd : -1, SignalWakeFd(), ms) ? 1 : 0)
          : poll(p.fds, p.n, ms);
  uint8_t woke = kWokeByNothing;
  if (monitors_ && (ready > 0 || monitors_->MsUntilDue() >= 0)) {
    for (nfds_t i = first; i < p.n; ++i)
      if (p.fds[i].revents) woke |= kWokeByMonitor;
    monitors_->HandlePoll(p.fds + first, static_cast<int>(p.n - first));
  }
  if (p.Came(p.line)) woke |= kWokeByLine;
  if (p.Came(p.output)) woke |= kWokeByOutput;
  if (p.Came(p.key)) woke |= kWokeByKey;
  if (p.Came(p.signal)) woke |= kWokeBySignal;
  if (p.Came(p.child) || (set.child && p.child < 0 && ready > 0)) woke |= kWokeByChild;
  return woke;
}

}  // namespace tarnell
