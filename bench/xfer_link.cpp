// xfer_link: runs a sender and a receiver on the two ends of a link and
// times the transfer, for the transfer benchmark.
//
//   xfer_link --link pty|socket|tcp [--rate BPS] [--rtt-ms MS] [--buffer free]
//             [--dir DIR] --send "COMMAND" --recv "COMMAND"
//
// Each command runs under /bin/sh with the link as its standard input and
// output (a pty's slave end is made raw first; tcp is a connection over the
// loopback, the sender on the accepted end); the receiver runs in DIR.
// With --rate, a relay sits between the two and carries each direction at
// BPS bits per second, ten bits a byte, as a serial line would: it takes
// bytes from a side only as fast as the line sends them, so the sender
// feels the line's pace, and with --rtt-ms each direction is delayed by half
// the round trip. With --buffer free the relay is not paced but takes all
// that each side writes at once and holds it until the other side reads it,
// however much that is, as a network path with deep buffers does. Prints "seconds: S", both exit
// codes and both programs' CPU seconds (user + system, the shell and what it ran) on stdout, and
// exits 1 when either program failed. With --rate it also prints "sender_waits: N", the times
// the sender's data stopped for a round trip or more and came again: the protocol's turns.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A TCP connection over the loopback: `near` the connecting end, `far` the
// accepted one (what a BBS or inetd hands a server).
bool TcpPair(int& near, int& far) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  near = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
  ok = near >= 0 && connect(near, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  far = ok ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  return far >= 0;
}

// A link: our end and the far end. For a pty the far end is the slave.
bool MakeLink(const std::string& kind, int& near, int& far) {
  if (kind == "tcp") {
    if (!TcpPair(near, far)) return false;
  } else if (kind == "pty") {
    if (openpty(&near, &far, nullptr, nullptr, nullptr) != 0) return false;
    termios t{};
    tcgetattr(far, &t);
    cfmakeraw(&t);
    tcsetattr(far, TCSANOW, &t);
    tcgetattr(near, &t);
    cfmakeraw(&t);
    tcsetattr(near, TCSANOW, &t);
  } else {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    near = sv[0];
    far = sv[1];
  }
  fcntl(near, F_SETFD, FD_CLOEXEC);
  fcntl(far, F_SETFD, FD_CLOEXEC);
  return true;
}

pid_t Spawn(const std::string& command, int fd, const char* dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (dir && chdir(dir) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// One direction of the paced line.
struct Direction {
  int from = -1, to = -1;
  double lineFree = 0;  // when the line has sent everything taken so far
  struct Chunk {
    double due;
    std::string bytes;
  };
  std::deque<Chunk> flight;  // sent, arriving after the delay
  bool open = true;
};

constexpr double kSlack = 0.001;  // seconds

// A child and, once it has ended, its exit status and CPU time.
struct Run {
  pid_t pid = -1;
  bool done = false;
  int status = 0;  // as from waitpid
  double cpu = 0;  // user + system seconds, its waited-for children included
  bool Reap(int flags) {
    if (done) return true;
    rusage ru{};
    if (wait4(pid, &status, flags, &ru) != pid) return false;
    done = true;
    cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return true;
  }
};

// Counts the sender's waits: the times the line from the sender carried
// data again after at least a round trip without any, while the sender ran.
// Each is a turn of the protocol the sender waited for (or a stall).
struct Turns {
  double quiet = 0;      // what counts as a wait
  double lastFrom = -1;  // when the sender's side last had data
  int waits = 0;
  void Data(double now) {
    if (lastFrom >= 0 && now - lastFrom >= quiet) ++waits;
    lastFrom = now;
  }
};

void Relay(int a, int b, double rate, double oneWay, Run& s, Run& r, Turns& turns) {
  const double perByte = 10.0 / rate;
  // About two milliseconds of line per step, at least one byte.
  const size_t step = std::max<size_t>(1, static_cast<size_t>(rate / 10 / 500));
  Direction dirs[2];
  dirs[0].from = dirs[1].to = a;
  dirs[0].to = dirs[1].from = b;
  for (auto& d : dirs) fcntl(d.to, F_SETFL, fcntl(d.to, F_GETFL) | O_NONBLOCK);
  int exited = 0;
  while (exited < 2) {
    double now = Now();
    double next = now + 0.05;
    pollfd p[2];
    int n = 0;
    int idx[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      Direction& d = dirs[i];
      // Deliver what has arrived.
      while (!d.flight.empty() && d.flight.front().due <= now) {
        std::string& bytes = d.flight.front().bytes;
        ssize_t w = write(d.to, bytes.data(), bytes.size());
        if (w <= 0) break;
        bytes.erase(0, static_cast<size_t>(w));
        if (!bytes.empty()) break;
        d.flight.pop_front();
      }
      if (!d.flight.empty()) next = std::min(next, std::max(now + 0.0005, d.flight.front().due));
      // Take more only when the line is free.
      if (d.open) {
        if (d.lineFree <= now) {
          idx[i] = n;
          p[n++] = {d.from, POLLIN, 0};
        } else {
          next = std::min(next, d.lineFree);
        }
      }
    }
    double wait = std::max(0.0, next - Now());
    timespec ts{static_cast<time_t>(wait),
                static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
    ppoll(p, static_cast<nfds_t>(n), &ts, nullptr);
    now = Now();
    for (int i = 0; i < 2; ++i) {
      Direction& d = dirs[i];
      if (idx[i] < 0 || !(p[idx[i]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = read(d.from, buf, std::min(step, sizeof buf));
      if (got <= 0) {
        d.open = false;
        continue;
      }
      if (i == 0) turns.Data(now);
      // A line that was busy until a moment ago has been sending all along:
      // the relay's own wake-up latency must not count as idle line.
      double start = d.lineFree >= now - kSlack ? d.lineFree : now;
      d.lineFree = start + static_cast<double>(got) * perByte;
      d.flight.push_back({d.lineFree + oneWay, std::string(buf, static_cast<size_t>(got))});
    }
    exited = 0;
    for (Run* run : {&s, &r}) exited += run->Reap(WNOHANG) ? 1 : 0;
  }
}

// Unpaced, unbounded: each side's output is read as soon as it is written and
// queued until the other side takes it.
void FreeRelay(int a, int b, Run& s, Run& r) {
  struct Queue {
    int from, to;
    std::string bytes;
    size_t off = 0;
    bool open = true;
  } q[2] = {{a, b, {}, 0, true}, {b, a, {}, 0, true}};
  for (auto& d : q) fcntl(d.from, F_SETFL, fcntl(d.from, F_GETFL) | O_NONBLOCK);
  while (!(s.Reap(WNOHANG) && r.Reap(WNOHANG))) {
    pollfd p[4];
    int n = 0;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (q[i].open) {
        in[i] = n;
        p[n++] = {q[i].from, POLLIN, 0};
      }
      if (q[i].off < q[i].bytes.size()) {
        out[i] = n;
        p[n++] = {q[i].to, POLLOUT, 0};
      }
    }
    poll(p, static_cast<nfds_t>(n), 20);
    for (int i = 0; i < 2; ++i) {
      Queue& d = q[i];
      if (in[i] >= 0 && (p[in[i]].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[65536];
        ssize_t got = read(d.from, buf, sizeof buf);
        if (got > 0)
          d.bytes.append(buf, static_cast<size_t>(got));
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
          d.open = false;
      }
      if (out[i] >= 0 && (p[out[i]].revents & (POLLOUT | POLLHUP | POLLERR))) {
        ssize_t w = write(d.to, d.bytes.data() + d.off, d.bytes.size() - d.off);
        if (w > 0) d.off += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) d.off = d.bytes.size();  // gone
        if (d.off == d.bytes.size() || d.off > (1u << 20)) {
          d.bytes.erase(0, d.off);
          d.off = 0;
        }
      }
    }
  }
}

int Status(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time: a log the figures are sent to gets each one as it is
  // printed, in order with the messages on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string link = "socket", send, recv;
  const char* dir = nullptr;
  double rate = 0, rtt = 0;
  bool freeBuffer = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--link")
      link = argv[i + 1];
    else if (k == "--rate")
      rate = atof(argv[i + 1]);
    else if (k == "--rtt-ms")
      rtt = atof(argv[i + 1]) / 1000;
    else if (k == "--buffer")
      freeBuffer = std::string(argv[i + 1]) == "free";
    else if (k == "--dir")
      dir = argv[i + 1];
    else if (k == "--send")
      send = argv[i + 1];
    else if (k == "--recv")
      recv = argv[i + 1];
  }
  if (send.empty() || recv.empty()) {
    std::fprintf(stderr,
                 "usage: xfer_link --link pty|socket|tcp [--rate BPS] [--rtt-ms MS] [--buffer free]"
                 " [--dir DIR] --send CMD --recv CMD\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int sNear, sFar, rNear, rFar;
  if (!MakeLink(link, sNear, sFar)) return 1;
  double t0 = Now();
  Run s, r;
  Turns turns;
  turns.quiet = std::max(rtt, 0.002) * 0.9;
  if (rate <= 0 && !freeBuffer) {
    // Direct: the sender on one end, the receiver on the other.
    s.pid = Spawn(send, sFar, nullptr);
    r.pid = Spawn(recv, sNear, dir);
    close(sFar);
    close(sNear);
    s.Reap(0);
    r.Reap(0);
  } else {
    if (!MakeLink(link, rNear, rFar)) return 1;
    s.pid = Spawn(send, sFar, nullptr);
    r.pid = Spawn(recv, rFar, dir);
    close(sFar);
    close(rFar);
    if (freeBuffer)
      FreeRelay(sNear, rNear, s, r);
    else
      Relay(sNear, rNear, rate, rtt / 2, s, r, turns);
  }
  double seconds = Now() - t0;
  int sStatus = Status(s.status), rStatus = Status(r.status);
  std::printf(
      "seconds: %.4f\nsender_exit: %d\nreceiver_exit: %d\nsender_cpu: %.4f\n"
      "receiver_cpu: %.4f\n",
      seconds, sStatus, rStatus, s.cpu, r.cpu);
  if (rate > 0) std::printf("sender_waits: %d\n", turns.waits);
  return sStatus == 0 && rStatus == 0 ? 0 : 1;
}
