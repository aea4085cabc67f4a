// Relays between two ends of links, each on a thread of its own, for the
// tests that put something between a sender and a receiver: a plain copy
// (with bytes damaged on the way, or changed by a filter, such as a telnet
// client's escaping), one that holds whatever is sent however much piles up,
// and a peer program joined to a line the test holds.
// Plain POSIX and threads, no test framework. Every wait blocks in poll();
// stopping wakes it through a pipe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/common/peer_process.h"

namespace qtest {

struct RelayOptions {
  // With a fault rate, a byte is now and then dropped, flipped or sent
  // twice (a deterministic sequence from the seed), in both directions.
  uint32_t faultEvery = 0;
  uint32_t seed = 1;
  // What a direction does to the bytes on their way (after the faults);
  // empty: they pass as they are.
  std::function<std::string(std::string_view)> toB, toA;
  // Written to b before anything is relayed.
  std::string firstToB;
  // An end on one side (end of file, hang-up) is passed on to the other as
  // the end of what it reads (a socket's shutdown), as a line would.
  bool passEnds = true;
};

// Copies bytes both ways between a and b until either side ends or a
// write fails, or until Stop(). Neither descriptor is closed.
class Relay {
 public:
  Relay(int a, int b, uint32_t faultEvery = 0, uint32_t seed = 1);
  Relay(int a, int b, RelayOptions options);
  ~Relay();  // Stop()
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Passes on to a what b holds ready now, then ends the relay; what a
  // holds stays there for whoever reads a next. Waits for the thread.
  void Stop();

  std::atomic<int64_t> forward{0}, backward{0};  // bytes read from a, and from b
  std::atomic<int> faults{0};

 private:
  void Run();
  // One read from `from` through the faults and the filter to `to`;
  // false when the read or the write ends.
  bool Pump(int from, int to, std::atomic<int64_t>& count,
            const std::function<std::string(std::string_view)>& filter);
  void Drain();
  uint32_t Next() { return seed_ = seed_ * 1664525 + 1013904223; }

  int a_, b_;
  RelayOptions options_;
  uint32_t seed_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Copies bytes both ways between a and b without ever holding a writer
// back: whatever one side writes is read at once and kept until the other
// side takes it, however much piles up, as a network path with deep buffers
// does. A sender cannot tell from its own line how far ahead it is. Both
// descriptors are made non-blocking.
class HoldingRelay {
 public:
  HoldingRelay(int a, int b);
  ~HoldingRelay();
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;
  std::atomic<size_t> deepest{0};  // the most held for b at once

 private:
  void Run();
  int a_, b_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A peer program (a file-transfer receiver) in `dir`, its standard error in
// <dir>/.peer.log, on a link of its own that a Relay joins to `line`, a
// descriptor the test holds (the caller's pty, a socket to the door). The
// peer's last bytes reach the line before its end is reported.
class RelayedPeer {
 public:
  RelayedPeer(const std::vector<std::string>& argv, int line, const std::string& dir,
              PeerLink link = PeerLink::kSocketPair, RelayOptions options = {});
  ~RelayedPeer();  // kills a peer still running
  RelayedPeer(const RelayedPeer&) = delete;
  RelayedPeer& operator=(const RelayedPeer&) = delete;

  bool Started() const { return relay_.has_value(); }
  // The exit code (128 + signal), or -1 when it did not end in time.
  int Wait(int ms);
  // As Wait, but a peer still running at the timeout is killed.
  int WaitOrKill(int ms);
  void Kill(int sig) { proc_.Signal(sig); }

 private:
  PeerProcess proc_;
  std::optional<Relay> relay_;
};

}  // namespace qtest
