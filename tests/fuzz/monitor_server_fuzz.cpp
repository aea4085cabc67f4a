// Fuzzes what a monitor may send to a door: the input goes, as one
// connection's bytes, to a real monitor server on a socket in a scratch
// directory. Whatever comes in, the server must answer only in whole,
// well-formed frames and let through only keys the local keyboard could
// give (each 0 followed by a known scan code).
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <filesystem>

#include "door/monitor_server.h"
#include "door/poll_waiter.h"
#include "support/fake_clock.h"

namespace {

// One server for the whole run; its scratch directory goes when the run
// ends (the harness is a static object, destroyed at exit).
struct Harness {
  tarnell::FakeClock clock;
  tarnell::Screen screen;
  tarnell::MonitorServer server{clock, screen};
  // The door's own wait, which is what looks at the server's sockets.
  tarnell::PollWaiter waiter{nullptr, screen, &server};
  std::string scratch;
  std::string dir;
  Harness() {
    char pattern[] = "/tmp/quillan-fuzz-monitor.XXXXXX";
    if (!mkdtemp(pattern)) abort();
    scratch = pattern;
    dir = scratch + "/quillan";
    if (!server.Open(dir, "node1.sock").empty()) abort();
    screen.Write("The menu");
  }
  ~Harness() {
    server.Close();
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  void Serve() { waiter.Wait(tarnell::WaitSet{}); }
};

int Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  Harness* h = &harness;
  int fd = Connect(h->server.SocketPath());
  std::string got, keys;
  size_t sent = 0;
  bool closed = false;
  for (int tick = 0; tick < 64 && !closed; ++tick) {
    if (sent < size) {
      ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (sent == size) shutdown(fd, SHUT_WR);
    } else if (size == 0) {
      shutdown(fd, SHUT_WR);
    }
    h->clock.Advance(tarnell::MonitorServer::kFrameIntervalMs);
    h->screen.Write(tick % 2 ? "x" : "y");
    h->Serve();
    char buf[8192];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) closed = true;
      break;
    }
    // The keys the door would read.
    while (h->server.KeyPressed()) keys.push_back(static_cast<char>(h->server.ReadKey()));
  }
  close(fd);
  h->clock.Advance(tarnell::MonitorServer::kFrameIntervalMs);
  h->Serve();  // lets the server see the close
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != 0) continue;
    if (i + 1 == keys.size() || !tarnell::ValidKeys(keys.substr(i, 2))) abort();
    ++i;
  }
  tarnell::FrameReader reader;
  reader.Append(got);
  while (auto f = reader.Next()) {
    if (f->type == tarnell::MonitorMsg::kCells) {
      tarnell::Screen s;
      if (!tarnell::ApplyCells(f->payload, s)) abort();
    } else if (f->type == tarnell::MonitorMsg::kStatus) {
      if (!tarnell::DecodeStatus(f->payload)) abort();
    } else if (f->type != tarnell::MonitorMsg::kEnd) {
      abort();
    }
  }
  if (reader.Malformed()) abort();
  return 0;
}
