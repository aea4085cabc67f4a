#include "serial/fd_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "serial/kit_status.h"
#include "support/signals.h"

namespace tarnell {
namespace {

// The standard rates, slowest first, with their termios speeds.
constexpr std::pair<int32_t, speed_t> kRates[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

speed_t SpeedFor(int32_t rate) {
  // The nearest standard rate at or above the request (a locked rate is
  // always one of them; a connect rate such as 26400 rounds up).
  for (auto [r, s] : kRates)
    if (rate <= r) return s;
  return B921600;
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int64_t Remaining(Clock& clock, int64_t deadline) {
  return std::max<int64_t>(0, deadline - clock.MonotonicMs());
}

// poll() with the signal pipe added, so SIGHUP/SIGTERM end any wait at once.
int PollWithSignals(int fd, short events, int64_t timeoutMs, short* revents) {
  pollfd fds[2] = {{fd, events, 0}, {SignalWakeFd(), POLLIN, 0}};
  int n = poll(fds, SignalWakeFd() >= 0 ? 2 : 1,
               static_cast<int>(std::min<int64_t>(timeoutMs, 1 << 30)));
  *revents = n > 0 ? fds[0].revents : 0;
  return n;
}

}  // namespace

FdPort::FdPort(int readFd, int writeFd, Clock& clock, bool ownFds)
    : readFd_(readFd), writeFd_(writeFd), clock_(clock), ownFds_(ownFds) {
  readFlags_ = fcntl(readFd_, F_GETFL);
  writeFlags_ = fcntl(writeFd_, F_GETFL);
  socklen_t len = sizeof givenReadTimeout_;
  socket_ = IsSocket(readFd_) &&
            getsockopt(readFd_, SOL_SOCKET, SO_RCVTIMEO, &givenReadTimeout_, &len) == 0;
  writeSocket_ = IsSocket(writeFd_);
  SetNonBlocking(true);
  isTty_ = isatty(readFd_) == 1;
  int bits = 0;
  serial_ = isTty_ && ioctl(readFd_, TIOCMGET, &bits) == 0;
}

FdPort::~FdPort() {
  Close();
}

void FdPort::SetNonBlocking(bool on) {
  // The descriptors may be shared with the BBS that started the door, so
  // their flags are put back exactly as found when the door lets go. A
  // socket keeps the flags it came with throughout: each of its reads and
  // writes says itself whether it may wait (MSG_DONTWAIT), and a wait for
  // input can then be the read itself (WaitInRead).
  if (readFlags_ >= 0 && !socket_)
    fcntl(readFd_, F_SETFL, on ? readFlags_ | O_NONBLOCK : readFlags_);
  if (writeFd_ != readFd_ && writeFlags_ >= 0 && !writeSocket_)
    fcntl(writeFd_, F_SETFL, on ? writeFlags_ | O_NONBLOCK : writeFlags_);
}

ssize_t FdPort::WriteSome(const char* bytes, size_t n) {
  return writeSocket_ ? send(writeFd_, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                      : write(writeFd_, bytes, n);
}

ssize_t FdPort::ReadSome(char* buf, size_t n) {
  return socket_ ? recv(readFd_, buf, n, MSG_DONTWAIT) : read(readFd_, buf, n);
}

Result<std::unique_ptr<FdPort>, KitCode> FdPort::OpenDevice(const std::string& path,
                                                            const LineSettings& settings,
                                                            Clock& clock) {
  // O_NONBLOCK so the open itself does not wait for carrier.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed(KitCode::kPortOpenFailed);
  auto port = std::make_unique<FdPort>(fd, fd, clock, true);
  if (!port->isTty_ || !port->Settings(settings)) {
    int err = errno;
    port->Close();
    errno = err;
    return Failed(KitCode::kPortSetupFailed);
  }
  return port;
}

bool FdPort::Settings(const LineSettings& s) {
  if (tcgetattr(readFd_, &saved_) != 0) return false;
  termios t = saved_;
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CREAD | CLOCAL;  // DCD is read with TIOCMGET, never waited on
  switch (s.dataBits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  switch (s.parity) {
    case Parity::kOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::kEven:
      t.c_cflag |= PARENB;
      break;
    case Parity::kMark:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case Parity::kSpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    case Parity::kNone:
      break;
  }
  if (s.flowControlMode == 2 || s.flowControlMode == 3) t.c_cflag |= CRTSCTS;
  if (s.flowControlMode == 1 || s.flowControlMode == 3) t.c_iflag |= IXON | IXOFF;
  if (s.rate > 0) {
    cfsetispeed(&t, SpeedFor(s.rate));
    cfsetospeed(&t, SpeedFor(s.rate));
  }
  return Apply(t);
}

bool FdPort::Apply(termios t) {
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(readFd_, TCSANOW, &t) != 0) return false;
  raw_ = t;
  rawApplied_ = true;
  RegisterTerminalRestore(readFd_, saved_, nullptr);
  return true;
}

std::optional<WindowCells> FdPort::WindowSize() {
  // Asked each time rather than on SIGWINCH: the door lays out a page when
  // it starts one, and the kernel always holds the size now in force.
  winsize ws{};
  for (int fd : {readFd_, writeFd_})
    if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
      return WindowCells{ws.ws_col, ws.ws_row};
  return std::nullopt;
}

bool FdPort::MakeRaw() {
  if (!isTty_) return true;
  if (tcgetattr(readFd_, &saved_) != 0) return false;
  termios t = saved_;
  cfmakeraw(&t);  // 8 bits, no echo, no signals, no CR/LF mapping
  return Apply(t);
}

void FdPort::LineGone() {
  carrier_ = false;
  out_.clear();
}

bool FdPort::Flush() {
  while (!out_.empty() && carrier_) {
    ssize_t n = WriteSome(out_.data(), out_.size());
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    LineGone();  // EPIPE, EIO: nobody is there any more
    return false;
  }
  return out_.empty();
}

size_t FdPort::PutString(std::string_view bytes) {
  if (!carrier_ || closed_) return 0;
  size_t taken = 0;
  // What waits here goes first; when the line has taken all of it, the new
  // bytes go straight to the line in one write, however many the line
  // takes, instead of a buffer's worth at a time.
  if (!out_.empty()) Flush();
  if (out_.empty() && carrier_) {
    while (taken < bytes.size()) {
      ssize_t n = WriteSome(bytes.data() + taken, bytes.size() - taken);
      if (n > 0) {
        taken += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      LineGone();
      return taken;
    }
  }
  if (!carrier_) return taken;
  size_t room = kOutputBufferSize > out_.size() ? kOutputBufferSize - out_.size() : 0;
  size_t more = std::min(room, bytes.size() - taken);
  out_.append(bytes.substr(taken, more));
  return taken + more;
}

size_t FdPort::OutputWaiting() {
  Flush();
  int queued = 0;
  if (carrier_ && ioctl(writeFd_, TIOCOUTQ, &queued) != 0) queued = 0;
  return out_.size() + static_cast<size_t>(std::max(queued, 0));
}

bool FdPort::WaitOutput(size_t level, int64_t timeoutMs) {
  int64_t deadline = clock_.MonotonicMs() + std::max<int64_t>(0, timeoutMs);
  for (;;) {
    size_t waiting = OutputWaiting();
    if (waiting <= level) return true;
    if (!carrier_ || PendingSignal() != DoorSignal::kNone) return false;
    int64_t left = Remaining(clock_, deadline);
    if (left <= 0) return false;
    short revents = 0;
    if (!out_.empty()) {
      PollWithSignals(writeFd_, POLLOUT, left, &revents);
    } else {
      // Only the kernel holds bytes now. While it has no room for more,
      // POLLOUT comes when it has sent some; once it has room again nothing
      // signals the queue getting shorter, so look again when the bytes
      // above the level are due to have gone.
      PollWithSignals(writeFd_, POLLOUT, 0, &revents);
      if (!(revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)))
        PollWithSignals(writeFd_, POLLOUT, left, &revents);
      else if (!(revents & (POLLHUP | POLLERR | POLLNVAL)))
        PollWithSignals(writeFd_, 0, std::min(left, DueMs(waiting - level)), &revents);
    }
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) LineGone();
  }
}

Port::OutputWake FdPort::WakeForOutput(size_t level) {
  size_t waiting = OutputWaiting();
  if (waiting <= level || !carrier_) return {-1, 0};
  if (!out_.empty()) return {writeFd_, -1};
  // As in WaitOutput: a kernel queue without room says when it has sent
  // some; one with room is looked at again when the bytes are due to be gone.
  short revents = 0;
  PollWithSignals(writeFd_, POLLOUT, 0, &revents);
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    LineGone();
    return {-1, 0};
  }
  if (!(revents & POLLOUT)) return {writeFd_, -1};
  return {-1, DueMs(waiting - level)};
}

int64_t FdPort::DueMs(size_t bytes) const {
  // Ten bits a byte at the line's rate; a socket's peer takes what it is
  // given at memory speed, so a millisecond is already long there.
  if (!serial_ || !rawApplied_) return 1;
  speed_t speed = cfgetospeed(&raw_);
  for (auto [bps, s] : kRates)
    if (s == speed) return std::clamp<int64_t>(static_cast<int64_t>(bytes) * 10000 / bps, 1, 1000);
  return 1;
}

void FdPort::PurgeOutput() {
  out_.clear();
  // A serial driver still holds what it has not clocked out; a pty has
  // passed everything to the other side already, a socket cannot drop it.
  if (isTty_ && carrier_) tcflush(writeFd_, TCOFLUSH);
}

size_t FdPort::InputRoom() {
  if (inPos_ >= in_.size()) {
    in_.clear();
    inPos_ = 0;
  }
  return kReadChunk - std::min(kReadChunk, in_.size() - inPos_);
}

void FdPort::FillInput() {
  // Bytes that arrived before a hang-up are still read (a receiver's last
  // CANs, say); the read itself then reports the end.
  if (closed_ || inputEnded_) return;
  const size_t room = InputRoom();
  if (room == 0) return;
  // One read, at most a chunk: what the door has not asked for stays in the
  // kernel, whose buffer is full flow control for a caller who types faster
  // than the door reads.
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ReadSome(buf, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    TakeRead(n, buf);
    return;
  }
}

void FdPort::TakeRead(ssize_t n, const char* buf) {
  if (n > 0) {
    if (inPos_ > 0) {
      in_.erase(0, inPos_);
      inPos_ = 0;
    }
    in_.append(buf, static_cast<size_t>(n));
    return;
  }
  inputEnded_ = true;
  LineGone();  // end of file or EIO: the caller hung up
}

bool FdPort::WaitInRead(int64_t timeoutMs) {
  // Only a socket bounds a blocking read by itself, and only one handed
  // over blocking lets a read wait. The wait is a slice at most, so that
  // the signals and the caller's deadline are looked at again.
  int64_t wait = std::min(timeoutMs, kReadWaitSliceMs);
  if (!socket_ || readFlags_ < 0 || (readFlags_ & O_NONBLOCK) || !active_ || closed_ ||
      inputEnded_ || wait <= 0)
    return false;
  // A timeout already set that is no longer than this wait and at least
  // half of it serves (the caller looks again after it), so that waits of
  // slightly different lengths do not set it anew each time.
  if (readTimeoutMs_ <= 0 || readTimeoutMs_ > wait || readTimeoutMs_ * 2 < wait) {
    timeval tv{static_cast<time_t>(wait / 1000), static_cast<suseconds_t>(wait % 1000 * 1000)};
    if (setsockopt(readFd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    readTimeoutMs_ = wait;
  }
  const size_t room = InputRoom();
  if (room == 0) return false;
  char buf[kReadChunk];
  ssize_t n = recv(readFd_, buf, room, 0);
  // EAGAIN is the time up, EINTR a signal: the caller looks again.
  if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) TakeRead(n, buf);
  return true;
}

void FdPort::PutBackReadTimeout() {
  if (readTimeoutMs_ < 0) return;
  setsockopt(readFd_, SOL_SOCKET, SO_RCVTIMEO, &givenReadTimeout_, sizeof givenReadTimeout_);
  readTimeoutMs_ = -1;
}

bool FdPort::CharReady() {
  if (inPos_ < in_.size()) return true;
  FillInput();
  return inPos_ < in_.size();
}

int FdPort::GetChar() {
  if (!CharReady()) return carrier_ ? kReadTimeout : kReadLineGone;
  return static_cast<uint8_t>(in_[inPos_++]);
}

int FdPort::ReadByte(int64_t timeoutMs) {
  int64_t deadline = clock_.MonotonicMs() + std::max<int64_t>(0, timeoutMs);
  // With nothing read ahead, the wait comes first (in the read itself on a
  // socket, else in poll()): the answer to what was just sent has seldom
  // arrived yet, and a read that finds nothing is a system call for each
  // answer awaited.
  bool looked = inPos_ < in_.size() || timeoutMs <= 0;
  for (;;) {
    if (looked && CharReady()) return GetChar();
    looked = true;
    if (!carrier_ || PendingSignal() == DoorSignal::kHangUp) return kReadLineGone;
    int64_t left = Remaining(clock_, deadline);
    if (left <= 0) return kReadTimeout;
    // Output still in our buffer goes on while we wait for the answer to it:
    // a sender's last frame must not sit here until the wait times out.
    Flush();
    // With none of ours left to go, the read itself is the wait where the
    // line allows it: the answer then wakes the read that takes it, with no
    // poll() before, and a reader asleep in read() is cheaper for the far
    // end to wake than one in poll() (a protocol's turn is that far end's
    // write and our read, block after block).
    if (out_.empty() && PendingSignal() == DoorSignal::kNone && WaitInRead(left)) {
      if (PendingSignal() == DoorSignal::kTerminate) return kReadTimeout;
      looked = inPos_ < in_.size();  // a wait that ended empty needs no read to say so
      continue;
    }
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {readFd_, POLLIN, 0};
    bool writing = !out_.empty() && carrier_;
    if (writing) fds[n++] = {writeFd_, POLLOUT, 0};
    if (SignalWakeFd() >= 0) fds[n++] = {SignalWakeFd(), POLLIN, 0};
    if (poll(fds, n, static_cast<int>(std::min<int64_t>(left, 1 << 30))) <= 0) continue;
    if (PendingSignal() == DoorSignal::kTerminate) return kReadTimeout;
    short revents = fds[0].revents;
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN)) LineGone();
    if (writing && (fds[1].revents & (POLLERR | POLLNVAL))) LineGone();
  }
}

void FdPort::PurgeInput() {
  // What has arrived so far goes, a bounded amount of it: a flood beyond
  // that stays for later reads rather than holding the door here.
  for (size_t left = kPurgeLimit; left > 0 && !inputEnded_; left -= std::min(left, kReadChunk)) {
    in_.clear();
    inPos_ = 0;
    FillInput();
    if (in_.empty()) break;
  }
  in_.clear();
  inPos_ = 0;
}

bool FdPort::CarrierDetect() {
  if (closed_) return carrier_ = false;
  if (PendingSignal() == DoorSignal::kHangUp) LineGone();
  if (!carrier_) return false;
  if (serial_) {
    int bits = 0;
    if (ioctl(readFd_, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR)) {
      LineGone();
      return false;
    }
  }
  // While bytes read before are still unread, a look at the descriptor is
  // made only every few milliseconds: a caller's flood is taken a key at a
  // time, and a look per key would slow the door's reading of it (and so
  // its seeing the hang-up queued behind it) to a third.
  int64_t now = clock_.MonotonicMs();
  if (inPos_ < in_.size() && now - lastLookMs_ < kLookIntervalMs) return carrier_;
  lastLookMs_ = now;
  // A socket whose peer has closed reports only RDHUP while its last bytes
  // wait: they are read in, and the read reports the end.
  pollfd p{readFd_, POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0) {
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      LineGone();
    } else if (p.revents & POLLRDHUP) {
      FillInput();
      // A caller who has closed and left more than the buffer holds is gone
      // all the same: the buffer is still read, the rest is not waited for.
      int queued = 0;
      if (carrier_ && ioctl(readFd_, FIONREAD, &queued) == 0 && queued > 0) LineGone();
    }
  }
  return carrier_;
}

void FdPort::SetModemLines(bool dtr, bool rts) {
  if (!serial_) return;
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on) ioctl(readFd_, TIOCMBIS, &on);
  if (off) ioctl(readFd_, TIOCMBIC, &off);
}

void FdPort::SetDropOnClose(bool on) {
  if (!serial_ || !rawApplied_) return;
  // HUPCL in the settings that Close() puts back decides whether the last
  // close of the device drops DTR and RTS.
  if (on)
    saved_.c_cflag |= HUPCL;
  else
    saved_.c_cflag &= ~HUPCL;
  RegisterTerminalRestore(readFd_, saved_, nullptr);
}

void FdPort::Deactivate() {
  if (closed_ || !active_) return;
  Flush();
  if (socket_) PutBackReadTimeout();
  if (rawApplied_) tcsetattr(readFd_, TCSANOW, &saved_);
  SetNonBlocking(false);
  active_ = false;
}

void FdPort::Activate() {
  if (closed_ || active_) return;
  SetNonBlocking(true);
  if (rawApplied_) tcsetattr(readFd_, TCSANOW, &raw_);
  active_ = true;
}

void FdPort::Close() {
  if (closed_) return;
  Flush();
  if (socket_) PutBackReadTimeout();
  if (rawApplied_) {
    tcsetattr(readFd_, TCSANOW, &saved_);
    UnregisterTerminalRestore(readFd_);
  }
  SetNonBlocking(false);
  closed_ = true;
  if (ownFds_) {
    close(readFd_);
    if (writeFd_ != readFd_) close(writeFd_);
  }
}

}  // namespace tarnell
