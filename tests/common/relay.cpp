/*
 * Moves bytes between two descriptors on a background thread and ends that thread through a pipe
 * its waits watch. Relay passes on one chunk at a time and reads no more until it is written, so a
 * slow reader holds the writer back; HoldingRelay queues in memory instead. RelayedPeer joins a
 * child process to a line through a Relay, and stops the relay after the process has ended so that
 * its last output still gets through.
 */
#include "tests/common/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qtest {
namespace {

// Writes all of `bytes` to fd, to a socket without SIGPIPE (a killed peer
// must not take the test down with it), waiting for room when fd is
// non-blocking. Gives up when `stop` becomes readable, or with stop -1
// after a second without room.
bool WriteAll(int fd, std::string_view bytes, int stop) {
  bool socket = true;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL exists only for send(), so that is tried first; ENOTSOCK (a pipe or a terminal)
    // switches the rest of the call to write().
    ssize_t n = socket ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
    if (n < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (!socket) n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // Reached when there was no room. With stop -1 only the first entry is polled, and the second
    // of patience starts anew at each wait.
    pollfd p[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
    int r = poll(p, stop >= 0 ? 2 : 1, stop >= 0 ? -1 : 1000);
    // Bytes already written stay written, so false can mean that a part went out.
    if (r == 0 || (stop >= 0 && (p[1].revents & POLLIN))) return false;
  }
  return true;
}

bool MakePipe(int fds[2]) {
  return pipe2(fds, O_CLOEXEC) == 0;
}

void ClosePipe(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) close(fds[i]);
  fds[0] = fds[1] = -1;
}

// The byte is never read back, so the pipe stays readable and stops the thread whether it waits in
// Run or in WriteAll.
void Wake(int stop) {
  [[maybe_unused]] ssize_t n = write(stop, "x", 1);
}

}  // namespace

Relay::Relay(int a, int b, uint32_t faultEvery, uint32_t seed)
    : Relay(a, b, RelayOptions{faultEvery, seed, {}, {}, {}, true}) {}

// seed_ is taken from options_, since the parameter has been moved from by then. Without a pipe no
// thread starts, and Stop() returns at once.
Relay::Relay(int a, int b, RelayOptions options)
    : a_(a), b_(b), options_(std::move(options)), seed_(options_.seed) {
  if (!MakePipe(stop_)) return;
  thread_ = std::thread([this] { Run(); });
}

Relay::~Relay() {
  Stop();
  // Only after the join, as the thread polls this pipe until it ends.
  ClosePipe(stop_);
}

void Relay::Stop() {
  if (!thread_.joinable()) return;
  Wake(stop_[1]);
  thread_.join();
}

bool Relay::Pump(int from, int to, std::atomic<int64_t>& count,
                 const std::function<std::string(std::string_view)>& filter) {
  char buf[65536];
  ssize_t n;
  do n = read(from, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  // Nothing to read after all is not an end: the relay goes on.
  if (n < 0 && errno == EAGAIN) return true;
  if (n <= 0) return false;
  std::string out;
  for (ssize_t i = 0; i < n; ++i) {
    char c = buf[i];
    // Each fault draws again for its kind, and a flip once more for its bit. Both directions share
    // the sequence, so the damage also depends on the order in which chunks arrive.
    if (options_.faultEvery && Next() % options_.faultEvery == 0) {
      ++faults;
      switch (Next() % 3) {
        case 0:
          continue;  // dropped
        case 1:
          // With bit 3 drawn, 'A' (0x41) becomes 'I' (0x49).
          c = static_cast<char>(c ^ (1 << (Next() % 8)));
          break;  // flipped
        default:
          out += c;
          break;  // doubled
      }
    }
    out += c;
  }
  // Counts what was read, before faults and filter: 10 bytes with one dropped add 10.
  count += n;
  // The filter sees chunks as read() cut them, so a sequence may be split between two calls.
  if (filter) out = filter(out);
  return WriteAll(to, out, stop_[0]);
}

void Relay::Run() {
  // These bytes bypass the faults, the filter and the counters.
  if (!options_.firstToB.empty() && !WriteAll(b_, options_.firstToB, stop_[0])) return;
  for (;;) {
    pollfd p[3] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[2].revents & POLLIN) {
      Drain();
      return;
    }
    // b first: once it has ended, nothing more is taken from a.
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !Pump(b_, a_, backward, options_.toA)) {
      if (options_.passEnds) shutdown(a_, SHUT_WR);
      return;
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !Pump(a_, b_, forward, options_.toB)) {
      if (options_.passEnds) shutdown(b_, SHUT_WR);
      return;
    }
  }
}

void Relay::Drain() {
  for (;;) {
    pollfd p{b_, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return;
    char buf[65536];
    ssize_t n = read(b_, buf, sizeof buf);
    if (n <= 0) return;
    backward += n;
    std::string_view bytes(buf, static_cast<size_t>(n));
    std::string out = options_.toA ? options_.toA(bytes) : std::string(bytes);
    // The stop pipe is already readable here and would make WriteAll give up at the first full
    // buffer; -1 gives it the one-second limit instead.
    if (!WriteAll(a_, out, -1)) return;
  }
}

HoldingRelay::HoldingRelay(int a, int b) : a_(a), b_(b) {
  if (!MakePipe(stop_)) return;
  thread_ = std::thread([this] { Run(); });
}

HoldingRelay::~HoldingRelay() {
  if (thread_.joinable()) {
    Wake(stop_[1]);
    thread_.join();
  }
  ClosePipe(stop_);
}

void HoldingRelay::Run() {
  // One direction: bytes before off are written, those from off on still wait.
  struct Queue {
    int from, to;
    std::string bytes;
    size_t off = 0;
    bool open = true;
  };
  Queue q[2] = {{a_, b_, {}, 0, true}, {b_, a_, {}, 0, true}};
  for (Queue& d : q) {
    // A blocking write to a full side would stall the thread that must also keep reading.
    fcntl(d.from, F_SETFL, fcntl(d.from, F_GETFL) | O_NONBLOCK);
    fcntl(d.to, F_SETFL, fcntl(d.to, F_GETFL) | O_NONBLOCK);
  }
  while (q[0].open || q[1].open) {
    pollfd p[5];
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    nfds_t n = 0;
    p[n++] = {stop_[0], POLLIN, 0};
    for (int i = 0; i < 2; ++i) {
      if (q[i].open) {
        in[i] = static_cast<int>(n);
        p[n++] = {q[i].from, POLLIN, 0};
      }
      // Polled for room only while bytes wait; an idle writable descriptor would make poll()
      // return at once, over and over.
      if (q[i].off < q[i].bytes.size()) {
        out[i] = static_cast<int>(n);
        p[n++] = {q[i].to, POLLOUT, 0};
      }
    }
    if (poll(p, n, -1) <= 0) continue;
    if (p[0].revents & POLLIN) return;
    for (int i = 0; i < 2; ++i) {
      Queue& d = q[i];
      if (in[i] >= 0 && (p[in[i]].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        ssize_t got = read(d.from, buf, sizeof buf);
        if (got > 0) {
          d.bytes.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          d.open = false;
          shutdown(d.to, SHUT_WR);
        }
      }
      if (out[i] >= 0 && (p[out[i]].revents & (POLLOUT | POLLHUP | POLLERR))) {
        ssize_t w = write(d.to, d.bytes.data() + d.off, d.bytes.size() - d.off);
        if (w > 0) d.off += static_cast<size_t>(w);
        // When the destination fails, what is held is discarded but reading goes on, so the source
        // is still not held back.
        if (w < 0 && errno != EAGAIN && errno != EINTR) d.off = d.bytes.size();
      }
      if (i == 0 && q[0].bytes.size() - q[0].off > deepest) deepest = q[0].bytes.size() - q[0].off;
      // Erasing moves the rest down, so it waits until all is written or over 1 MiB is: with off
      // at 1048577 of 3000000 bytes, 1951423 move.
      if (d.off == d.bytes.size() || d.off > (1u << 20)) {
        d.bytes.erase(0, d.off);
        d.off = 0;
      }
    }
  }
}

RelayedPeer::RelayedPeer(const std::vector<std::string>& argv, int line, const std::string& dir,
                         PeerLink link, RelayOptions options)
    : proc_(link, argv, dir, dir + "/.peer.log") {
  if (proc_.Started()) relay_.emplace(line, proc_.fd(), std::move(options));
}

RelayedPeer::~RelayedPeer() {
  proc_.Signal(SIGKILL);
  Wait(5000);
  relay_.reset();
}

int RelayedPeer::Wait(int ms) {
  int code = proc_.Wait(ms);
  // On a timeout the relay keeps running, so Wait can be called again.
  if (code >= 0 && relay_) relay_->Stop();
  return code;
}

int RelayedPeer::WaitOrKill(int ms) {
  int code = proc_.WaitOrKill(ms);
  if (relay_) relay_->Stop();
  return code;
}

}  // namespace qtest
