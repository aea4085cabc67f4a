#include "door/poll_waiter.h"

#include <poll.h>

#include <algorithm>

#include "console/keyboard.h"
#include "console/presenter.h"
#include "door/monitor_server.h"
#include "serial/port.h"
#include "support/signals.h"

namespace tarnell {

void PollWaiter::WaitForInput(Port* line, LocalKeyboard& keyboard, int64_t timeoutMs) {
  // Input already buffered (by the port or by the terminal library) does not
  // make its descriptor readable again.
  if ((line && line->CharReady()) || keyboard.KeyPressed()) return;
  if (presenter_) presenter_->Present(screen_);
  pollfd fds[3 + MonitorServer::kMaxPollFds];
  nfds_t n = 0;
  if (line && line->InputFd() >= 0) fds[n++] = {line->InputFd(), POLLIN, 0};
  if (keyboard.InputFd() >= 0) fds[n++] = {keyboard.InputFd(), POLLIN, 0};
  if (SignalWakeFd() >= 0) fds[n++] = {SignalWakeFd(), POLLIN, 0};
  nfds_t first = n;
  if (monitors_) {
    monitors_->SendDue();
    // A change held back for its frame time shortens the wait; with nobody
    // attached there is none.
    int64_t due = monitors_->MsUntilDue();
    if (due >= 0) timeoutMs = std::min(timeoutMs, due);
    n += static_cast<nfds_t>(monitors_->AddPollFds(fds + n, MonitorServer::kMaxPollFds));
  }
  int ms = static_cast<int>(std::clamp<int64_t>(timeoutMs, 0, 1 << 30));
  int ready = poll(fds, n, ms);
  if (monitors_ && (ready > 0 || monitors_->MsUntilDue() >= 0))
    monitors_->HandlePoll(fds + first, static_cast<int>(n - first));
}

bool PollWaiter::WaitForHangUp(Port* line, int64_t timeoutMs) {
  pollfd fds[2];
  nfds_t n = 0;
  // POLLRDHUP: a connection the peer closed; a tty reports its hang-up as
  // POLLHUP, which poll gives whatever was asked.
  if (line && line->InputFd() >= 0) fds[n++] = {line->InputFd(), POLLRDHUP, 0};
  if (SignalWakeFd() >= 0) fds[n++] = {SignalWakeFd(), POLLIN, 0};
  int ms = static_cast<int>(std::clamp<int64_t>(timeoutMs, 0, 1 << 30));
  return poll(fds, n, ms) > 0;
}

}  // namespace tarnell
