// Running an outside receiver against the kit's sender: the receiver is a
// qtest::PeerProcess on a pty or a socketpair, and a relay thread can sit
// between it and the sender and damage bytes on the way.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/common/peer_process.h"

namespace ztest {

// The link a test names "pty" or "socket".
inline qtest::PeerLink LinkKind(const std::string& kind) {
  return kind == "pty" ? qtest::PeerLink::kPty : qtest::PeerLink::kSocketPair;
}

// Copies bytes both ways between a and b. With a fault rate, a byte is now
// and then dropped, flipped or sent twice (a deterministic sequence from the
// seed), in both directions.
class Relay {
 public:
  Relay(int a, int b, uint32_t faultEvery = 0, uint32_t seed = 1)
      : a_(a), b_(b), every_(faultEvery), seed_(seed), thread_([this] { Run(); }) {}
  ~Relay() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<int64_t> forward{0}, backward{0};
  std::atomic<int> faults{0};

 private:
  uint32_t Next() { return seed_ = seed_ * 1664525 + 1013904223; }
  bool Pump(int from, int to, std::atomic<int64_t>& count) {
    char buf[8192];
    ssize_t n = read(from, buf, sizeof buf);
    if (n <= 0) return false;
    std::string out;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (every_ && Next() % every_ == 0) {
        ++faults;
        switch (Next() % 3) {
          case 0:
            continue;  // dropped
          case 1:
            c = static_cast<char>(c ^ (1 << (Next() % 8)));
            break;  // flipped
          default:
            out += c;
            break;  // doubled
        }
      }
      out += c;
    }
    count += n;
    size_t off = 0;
    while (off < out.size()) {
      ssize_t w = write(to, out.data() + off, out.size() - off);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }
  void Run() {
    bool aOpen = true, bOpen = true;
    while (!stop_ && (aOpen || bOpen)) {
      pollfd p[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      if (aOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !Pump(a_, b_, forward)) {
        aOpen = false;
        shutdown(b_, SHUT_WR);
      }
      if (bOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !Pump(b_, a_, backward)) {
        bOpen = false;
        shutdown(a_, SHUT_WR);
      }
      if (!aOpen || !bOpen) break;
    }
  }
  int a_, b_;
  uint32_t every_;
  uint32_t seed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Copies bytes both ways between a and b without ever holding a writer
// back: whatever one side writes is read at once and kept until the other
// side takes it, however much piles up, as a network path with deep buffers
// does. A sender cannot tell from its own line how far ahead it is.
class HoldingRelay {
 public:
  HoldingRelay(int a, int b) : a_(a), b_(b), thread_([this] { Run(); }) {}
  ~HoldingRelay() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<size_t> deepest{0};  // the most held for the receiver at once

 private:
  struct Queue {
    int from, to;
    std::string bytes;
    size_t off = 0;
    bool open = true;
  };
  void Run() {
    Queue q[2] = {{a_, b_, {}, 0, true}, {b_, a_, {}, 0, true}};
    for (Queue& d : q) {
      fcntl(d.from, F_SETFL, fcntl(d.from, F_GETFL) | O_NONBLOCK);
      fcntl(d.to, F_SETFL, fcntl(d.to, F_GETFL) | O_NONBLOCK);
    }
    while (!stop_ && (q[0].open || q[1].open)) {
      pollfd p[4];
      int in[2] = {-1, -1}, out[2] = {-1, -1};
      nfds_t n = 0;
      for (int i = 0; i < 2; ++i) {
        if (q[i].open) {
          in[i] = static_cast<int>(n);
          p[n++] = {q[i].from, POLLIN, 0};
        }
        if (q[i].off < q[i].bytes.size()) {
          out[i] = static_cast<int>(n);
          p[n++] = {q[i].to, POLLOUT, 0};
        }
      }
      if (poll(p, n, 50) <= 0) continue;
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
          if (w < 0 && errno != EAGAIN && errno != EINTR) d.off = d.bytes.size();
        }
        if (i == 0 && q[0].bytes.size() - q[0].off > deepest)
          deepest = q[0].bytes.size() - q[0].off;
        if (d.off == d.bytes.size() || d.off > (1u << 20)) {
          d.bytes.erase(0, d.off);
          d.off = 0;
        }
      }
    }
  }
  int a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ztest
