#include "door/poll_waiter.h"

#include <poll.h>

#include <algorithm>

#include "console/keyboard.h"
#include "console/presenter.h"
#include "serial/port.h"
#include "serial/signals.h"

namespace tarnell {

void PollWaiter::WaitForInput(Port* line, LocalKeyboard& keyboard, int64_t timeoutMs) {
  // Input already buffered (by the port or by the terminal library) does not
  // make its descriptor readable again.
  if ((line && line->CharReady()) || keyboard.KeyPressed()) return;
  if (presenter_) presenter_->Present(screen_);
  pollfd fds[3];
  nfds_t n = 0;
  if (line && line->InputFd() >= 0) fds[n++] = {line->InputFd(), POLLIN, 0};
  if (keyboard.InputFd() >= 0) fds[n++] = {keyboard.InputFd(), POLLIN, 0};
  if (SignalWakeFd() >= 0) fds[n++] = {SignalWakeFd(), POLLIN, 0};
  int ms = static_cast<int>(std::clamp<int64_t>(timeoutMs, 0, 1 << 30));
  poll(fds, n, ms);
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
