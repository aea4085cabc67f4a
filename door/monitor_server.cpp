#include "door/monitor_server.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "serial/timers.h"

namespace tarnell {
namespace {

// Read makes one recv of this size per call, so a busy monitor can't keep HandlePoll from the
// other connections.
constexpr size_t kReadChunk = 512;
// Keys wait here until the door reads them; a monitor that types faster is
// not read from meanwhile.
constexpr size_t kKeyQueueBound = 256;
// One limit for all the connections together, not for each.
constexpr int64_t kEndFlushMs = 1000;

bool PeerMayAttach(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // When the peer's credentials can't be had, it is refused.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid() || cred.uid == 0;
}

}  // namespace

MonitorServer::MonitorServer(Clock& clock, const Screen& screen) : clock_(clock), screen_(screen) {}

MonitorServer::~MonitorServer() {
  Close();
}

std::string MonitorServer::Open(const std::string& dir, const std::string& name) {
  Close();
  ended_ = false;
  std::string problem = CheckRuntimeDir(dir, true);
  if (!problem.empty()) return "No monitor socket: " + problem;
  RemoveDeadSockets(dir);
  socket_ = BindMonitorSocket(dir + "/" + name, problem);
  return problem;
}

size_t MonitorServer::Attached() const {
  return static_cast<size_t>(
      std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->attached; }));
}

int MonitorServer::AddPollFds(pollfd* fds, int room) const {
  int n = 0;
  if (socket_.fd >= 0 && n < room) fds[n++] = {socket_.fd, POLLIN, 0};
  for (const auto& c : clients_) {
    if (n >= room) break;
    short events = 0;
    // The key queue is shared, so a full one pauses reading from all the clients. poll() reports
    // POLLHUP and POLLERR even when no events are asked for, so a closed connection is still
    // noticed.
    if (keys_.size() < kKeyQueueBound) events |= POLLIN;
    if (Pending(*c) > 0) events |= POLLOUT;
    fds[n++] = {c->fd, events, 0};
  }
  return n;
}

void MonitorServer::HandlePoll(const pollfd* fds, int n) {
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == socket_.fd) {
      Accept();
      continue;
    }
    for (auto& c : clients_) {
      if (c->fd != fds[i].fd) continue;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Read(*c);
      if (c->fd >= 0 && (fds[i].revents & POLLOUT)) Write(*c);
      break;
    }
  }
  Sweep();
  Broadcast(false);
}

// The earliest of the held-back frame and the hello deadlines. A silent connection accepted at
// 1000 gives 2000 ms at time 4000; a change held back after a frame sent at 3990 cuts that to 23
// ms.
int64_t MonitorServer::MsUntilDue() const {
  int64_t now = clock_.MonotonicMs();
  int64_t due = due_ ? lastFrameMs_ + kFrameIntervalMs : -1;
  for (const auto& c : clients_)
    if (!c->hello && (due < 0 || c->acceptedMs + kHelloDeadlineMs < due))
      due = c->acceptedMs + kHelloDeadlineMs;
  return due < 0 ? -1 : std::max<int64_t>(0, due - now);
}

void MonitorServer::Present() {
  if (socket_.fd < 0 && clients_.empty()) return;
  Broadcast(false);
  Sweep();
}

// Returns 0 for an empty queue and also for the first byte of an extended key, so ask KeyPressed
// first to tell them apart.
uint8_t MonitorServer::ReadKey() {
  if (keys_.empty()) return 0;
  uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

void MonitorServer::Accept() {
  for (;;) {
    int fd = accept4(socket_.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Another user's connection is closed before anything of it is read.
    if (!PeerMayAttach(fd)) {
      close(fd);
      continue;
    }
    // Must run before the new client is added, or the newcomer would count among the waiting ones.
    MakeRoom();
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->acceptedMs = clock_.MonotonicMs();
    clients_.push_back(std::move(c));
    // The hello is usually there already.
    Read(*clients_.back());
  }
}

void MonitorServer::MakeRoom() {
  auto waiting = [](const auto& c) { return c->fd >= 0 && !c->attached; };
  // Past this line at least kMaxWaiting clients match `waiting`, so the second search below can't
  // come back empty. New clients are appended, so the first match is the oldest.
  if (std::count_if(clients_.begin(), clients_.end(), waiting) < kMaxWaiting) return;
  // The oldest that has not said hello goes first; one being closed after it.
  auto oldest = std::find_if(clients_.begin(), clients_.end(),
                             [](const auto& c) { return c->fd >= 0 && !c->hello; });
  if (oldest == clients_.end()) oldest = std::find_if(clients_.begin(), clients_.end(), waiting);
  Drop(**oldest);
  std::erase_if(clients_, [](const auto& c) { return c->fd < 0; });
}

void MonitorServer::Hello(Client& c, const MonitorFrame& f) {
  // Set for refused connections too: they are then spared the hello deadline, but still count as
  // waiting because they never become attached.
  c.hello = true;
  if (Attached() >= kMaxMonitors) {
    // closeWhenSent has to be set before Queue, which may write everything at once; Write closes
    // the connection only if it finds the flag when the last byte has gone.
    c.closeWhenSent = true;
    Queue(c, EncodeFrame(MonitorMsg::kEnd, "Too many monitors on this node."));
    return;
  }
  // Indexes 4 and 5 exist because FrameReader lets a hello through only at its exact length of
  // six.
  if (static_cast<uint8_t>(f.payload[4]) != kMonitorVersion) {
    c.closeWhenSent = true;
    Queue(c, EncodeFrame(MonitorMsg::kEnd, "This door speaks monitor version " +
                                               std::to_string(kMonitorVersion) + "."));
    return;
  }
  MonitorStatus st = status_ ? status_() : MonitorStatus{};
  // A listing gets the status alone.
  if (f.payload[5] == 'L') c.closeWhenSent = true;
  Queue(c, EncodeStatus(st));
  if (c.closeWhenSent) return;
  // The others are brought up to date first, so that the whole screen this
  // one gets is the same base the next changes apply to.
  Broadcast(true);
  // Set after the Broadcast, so this client is not sent a difference to a screen it has never had.
  c.attached = true;
  Queue(c, FullScreen());
}

void MonitorServer::Read(Client& c) {
  char buf[kReadChunk];
  ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    Drop(c);
    return;
  }
  // An interrupted or empty read is no error; poll() will report the socket again when there is
  // something.
  if (n < 0 || c.closeWhenSent) return;  // what a leaving monitor sends is ignored
  c.in.Append(std::string_view(buf, static_cast<size_t>(n)));
  while (auto f = c.in.Next()) {
    if (!c.hello) {
      bool ok = f->type == MonitorMsg::kHello && f->payload.compare(0, 4, kMonitorMagic) == 0 &&
                (f->payload[5] == 'A' || f->payload[5] == 'L');
      if (!ok) {
        Drop(c);
        return;
      }
      Hello(c, *f);
      if (c.closeWhenSent) return;
      continue;
    }
    // A second hello ends up here as well and closes the connection.
    if (!c.attached || f->type != MonitorMsg::kKeys || !ValidKeys(f->payload)) {
      Drop(c);
      return;
    }
    // The frame's keys go in together, so an extended key's 0 and scan code are not separated by
    // another monitor's keys.
    for (char k : f->payload) keys_.push_back(static_cast<uint8_t>(k));
  }
  if (c.in.Malformed()) Drop(c);
}

void MonitorServer::Write(Client& c) {
  // Sends until the queue is empty or the socket is full. A partial send only moves outSent on,
  // and the next call continues from there.
  while (Pending(c) > 0) {
    ssize_t n = send(c.fd, c.out.data() + c.outSent, Pending(c), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      Drop(c);
      return;
    }
    c.outSent += static_cast<size_t>(n);
  }
  c.out.clear();
  c.outSent = 0;
  if (c.closeWhenSent) {
    Drop(c);
    return;
  }
  // needFull is cleared before Queue, because Queue calls Write again and would otherwise end up
  // back here with the flag still set.
  if (c.needFull) {
    // Caught up: the whole screen replaces every change it missed.
    c.needFull = false;
    c.behindSince = -1;
    Queue(c, FullScreen());
  }
}

void MonitorServer::Queue(Client& c, const std::string& bytes) {
  if (c.fd < 0) return;
  // The bound is tested before adding, so the queue may pass it by one message, and a message is
  // left out whole, never cut. Closing messages are exempt, as they must go out for the connection
  // to end properly.
  if (Pending(c) > kQueueBound && !c.closeWhenSent && !ended_) {
    c.needFull = true;
    // Keeps the time it first fell behind; renewing it with each skipped change would put off the
    // limit in Sweep.
    if (c.behindSince < 0) c.behindSince = clock_.MonotonicMs();
    return;
  }
  if (c.outSent > 0 && c.outSent == c.out.size()) {
    c.out.clear();
    c.outSent = 0;
  }
  c.out += bytes;
  Write(c);
}

void MonitorServer::Drop(Client& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
}

void MonitorServer::Sweep() {
  int64_t now = clock_.MonotonicMs();
  for (auto& c : clients_) {
    if (c->fd >= 0 && c->needFull && now - c->behindSince > kBehindLimitMs) Drop(*c);
    if (c->fd >= 0 && !c->hello && now - c->acceptedMs >= kHelloDeadlineMs) Drop(*c);
  }
  std::erase_if(clients_, [](const auto& c) { return c->fd < 0; });
}

// Encodes sent_, not the live screen, because later changes are worked out against sent_. Suppose
// a cell is A in sent_, B at this moment and A again by the next frame: that frame would not
// mention it, and a monitor given the live screen would keep the B.
std::string MonitorServer::FullScreen() const {
  return EncodeCells(sent_, sent_, sentRow_, sentCol_, sentShape_, true);
}

void MonitorServer::NoteSent() {
  sent_ = screen_.Cells();
  sentRow_ = screen_.CursorRow();
  sentCol_ = screen_.CursorCol();
  sentShape_ = screen_.Shape();
  sentVersion_ = screen_.Version();
  haveSent_ = true;
}

// Tests run from cheap to dear: anyone attached, the version number, then the cells themselves.
// `force` skips only the frame interval, and on return from a forced call sent_ matches the
// screen.
void MonitorServer::Broadcast(bool force) {
  bool anyone = std::any_of(clients_.begin(), clients_.end(),
                            [](const auto& c) { return c->attached && c->fd >= 0; });
  if (!anyone) {
    // Nobody to tell: the next monitor starts from the screen as it is then.
    haveSent_ = false;
    due_ = false;
    // Hello relies on this for the first monitor: FullScreen reads sent_, which may be long out of
    // date.
    if (force) NoteSent();
    return;
  }
  if (haveSent_ && screen_.Version() == sentVersion_) {
    due_ = false;
    return;
  }
  int64_t now = clock_.MonotonicMs();
  bool cursorMoved = screen_.CursorRow() != sentRow_ || screen_.CursorCol() != sentCol_ ||
                     screen_.Shape() != sentShape_;
  if (!cursorMoved && screen_.Cells() == sent_) {
    // Touched but not changed (a cell written with what it held).
    sentVersion_ = screen_.Version();
    due_ = false;
    return;
  }
  // Held back, not lost: due_ makes MsUntilDue shorten the wait, and the next call sends all that
  // has changed since sent_ in one frame.
  if (!force && now - lastFrameMs_ < kFrameIntervalMs) {
    due_ = true;
    return;
  }
  // The difference has to be taken before NoteSent overwrites sent_ with the new screen.
  std::string frame = EncodeCells(sent_, screen_.Cells(), screen_.CursorRow(), screen_.CursorCol(),
                                  screen_.Shape(), false);
  NoteSent();
  lastFrameMs_ = now;
  due_ = false;
  for (auto& c : clients_)
    if (c->attached && !c->needFull) Queue(*c, frame);
}

void MonitorServer::CallEnded(std::string_view reason) {
  if (ended_) return;
  CloseMonitorSocket(socket_);
  // Forced so that the last change goes out even inside the frame interval. Only then is ended_
  // set, which lifts the queue bound for the final messages.
  Broadcast(true);
  ended_ = true;
  std::string end = EncodeFrame(MonitorMsg::kEnd, reason);
  for (auto& c : clients_) {
    // One that is behind gets the last screen in full before the reason.
    if (c->needFull) {
      c->needFull = false;
      Queue(*c, FullScreen());
    }
    c->closeWhenSent = true;
    Queue(*c, end);
  }
  Sweep();
  int64_t deadline = clock_.MonotonicMs() + kEndFlushMs;
  while (!clients_.empty()) {
    int64_t left = deadline - clock_.MonotonicMs();
    if (left <= 0) break;
    pollfd fds[kMaxPollFds];
    int n = 0;
    for (auto& c : clients_)
      if (n < kMaxPollFds) fds[n++] = {c->fd, POLLOUT, 0};
    // Gives up on a timeout or an error; the clients still left are closed below with whatever
    // they have not taken.
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left)) <= 0) break;
    for (int i = 0; i < n; ++i)
      for (auto& c : clients_)
        if (c->fd == fds[i].fd && fds[i].revents) {
          if (fds[i].revents & (POLLERR | POLLHUP))
            Drop(*c);
          else
            Write(*c);
        }
    // Takes out the clients that are finished, so that their fd of -1 is not polled and the loop
    // can end early.
    Sweep();
  }
  for (auto& c : clients_) Drop(*c);
  clients_.clear();
}

void MonitorServer::Close() {
  CloseMonitorSocket(socket_);
  for (auto& c : clients_) Drop(*c);
  clients_.clear();
  keys_.clear();
}

uint8_t SysopKeyboard::ReadKey() {
  // A scan code is owed from the previous call. If a monitor's F6 has given its 0 and a local key
  // is pressed before the next call, the local key must wait, or its byte would be read as the
  // scan code.
  if (pendingScan_ != Side::kNone) {
    Side side = pendingScan_;
    pendingScan_ = Side::kNone;
    return side == Side::kLocal ? local_.ReadKey() : monitors_.ReadKey();
  }
  Side side = local_.KeyPressed()      ? Side::kLocal
              : monitors_.KeyPressed() ? Side::kMonitors
                                       : Side::kNone;
  if (side == Side::kNone) return 0;
  uint8_t k = side == Side::kLocal ? local_.ReadKey() : monitors_.ReadKey();
  if (k == 0) pendingScan_ = side;
  return k;
}

}  // namespace tarnell
