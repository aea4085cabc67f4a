// The door's side of `quillan monitor`: it serves the local screen on the
// node's socket (door/monitor_socket.h) to the sysop's monitors and takes
// their keys as the sysop's local keys (door/monitor_protocol.h for the
// wire format).
//
// It does nothing of its own: the door's one blocking wait (PollWaiter)
// polls its descriptors and hands it what came; PresentLocal tells it the
// screen may have changed. With nobody connected that is one more
// descriptor in the poll and no timer. With monitors attached, changes go
// out as the rows that differ from what was last sent, at most one frame
// every 33 ms; a change inside that time is sent when it is due, and the
// wait is cut short for it.
//
// A connection holds a monitor's slot only once it has said hello. Until
// then it waits among at most eight others, and is closed when it has not
// said hello within 5 seconds (the door's wait is cut short for that too)
// or when a ninth such connection comes, which takes the oldest one's
// place: silent connections can keep no monitor out.
//
// Nothing a monitor does can hold the door up. Sockets are non-blocking;
// what a monitor has not taken yet is queued for it up to a bound, and
// past that it is sent no more changes and gets the whole screen once it
// has caught up, or is dropped when it stays behind for 30 seconds. Only
// the door's own user and root may connect (the peer's credentials are
// checked before anything is read); a malformed frame, or keys that are no
// local key, end that monitor's connection and nothing else.
#pragma once

#include <poll.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "console/screen.h"
#include "door/monitor_protocol.h"
#include "door/monitor_socket.h"
#include "support/clock.h"

namespace tarnell {

class MonitorServer {
 public:
  // Monitors that said hello and are attached (a listing is served and
  // closed at once).
  static constexpr int kMaxMonitors = 8;
  // Connections that have not said hello yet, or are being closed.
  static constexpr int kMaxWaiting = 8;
  static constexpr int64_t kHelloDeadlineMs = 5000;
  // The most descriptors AddPollFds may add: the listening socket and every
  // connection.
  static constexpr int kMaxPollFds = 1 + kMaxMonitors + kMaxWaiting;
  static constexpr int64_t kFrameIntervalMs = 33;
  static constexpr size_t kQueueBound = 64 * 1024;
  static constexpr int64_t kBehindLimitMs = 30000;

  MonitorServer(Clock& clock, const Screen& screen);
  ~MonitorServer();
  MonitorServer(const MonitorServer&) = delete;
  MonitorServer& operator=(const MonitorServer&) = delete;

  // What the listing shows and every monitor is told when it attaches.
  void SetStatusSource(std::function<MonitorStatus()> source) { status_ = std::move(source); }

  // Starts serving at dir/name; on failure the sysop's line (the door then
  // runs without monitors).
  Result<> Open(const std::string& dir, const std::string& name);
  bool Serving() const { return socket_.fd >= 0; }
  const std::string& SocketPath() const { return socket_.path; }
  size_t Attached() const;

  // --- the door's wait ---
  // Adds the descriptors to watch (at most kMaxPollFds); returns how many.
  int AddPollFds(pollfd* fds, int room) const;
  // Handles what poll() reported for the descriptors AddPollFds added.
  void HandlePoll(const pollfd* fds, int n);
  // How long the wait may last before a held-back change or a connection's
  // hello deadline is due; -1: no limit.
  int64_t MsUntilDue() const;
  // The screen may have changed: send it when due. The sockets are looked
  // at only by the door's wait (also by the zero-timeout look a transfer
  // makes between its blocks).
  void Present();

  // --- the monitors' keys, in arrival order ---
  bool KeyPressed() const { return !keys_.empty(); }
  uint8_t ReadKey();

  // The call is over: no more monitors are let in, every one attached gets
  // the last screen and the reason, and is closed once that has gone out
  // (waiting at most a second for slow ones). Idempotent.
  void CallEnded(std::string_view reason);
  // Stops serving at once and removes the socket file (if still ours).
  void Close();

 private:
  struct Client {
    int fd = -1;
    int64_t acceptedMs = 0;
    // Every whole frame is taken out after each read, so this holds at most
    // one frame short of whole and one read (kMaxCellsPayload + 515 bytes).
    FrameReader in;
    std::string out;
    size_t outSent = 0;  // bytes of out already written
    bool hello = false;
    bool attached = false;
    bool closeWhenSent = false;
    bool needFull = false;
    int64_t behindSince = -1;
  };

  void Accept();
  // Closes the oldest connection that holds no monitor's slot while there
  // are kMaxWaiting of them, so one more can come in.
  void MakeRoom();
  void Hello(Client& c, const MonitorFrame& f);
  void Read(Client& c);
  void Write(Client& c);
  void Queue(Client& c, const std::string& bytes);
  void Drop(Client& c);
  void Broadcast(bool force);
  // The screen as it is now becomes what the monitors have been sent.
  void NoteSent();
  std::string FullScreen() const;
  void Sweep();
  size_t Pending(const Client& c) const { return c.out.size() - c.outSent; }

  Clock& clock_;
  const Screen& screen_;
  std::function<MonitorStatus()> status_;
  BoundSocket socket_;
  std::vector<std::unique_ptr<Client>> clients_;  // oldest first
  // The monitors' keys; no monitor is read from while kKeyQueueBound (256)
  // wait, so at most that and one read's worth.
  std::deque<uint8_t> keys_;
  // What the monitors were last sent.
  Screen::CellArray sent_{};
  int sentRow_ = 1, sentCol_ = 1;
  Screen::CursorShape sentShape_ = Screen::CursorShape::kNormal;
  uint64_t sentVersion_ = 0;
  bool haveSent_ = false;
  int64_t lastFrameMs_ = -1000000;
  bool due_ = false;  // a change waits for its frame time
  bool ended_ = false;
};

// The keyboard the door reads: the local terminal's keys first, then the
// monitors'. A monitor's keys are exactly what the local keyboard could give.
class SysopKeyboard final : public LocalKeyboard {
 public:
  SysopKeyboard(LocalKeyboard& local, MonitorServer& monitors)
      : local_(local), monitors_(monitors) {}
  bool KeyPressed() override { return local_.KeyPressed() || monitors_.KeyPressed(); }
  uint8_t ReadKey() override;
  int InputFd() const override { return local_.InputFd(); }

 private:
  LocalKeyboard& local_;
  MonitorServer& monitors_;
  // An extended key is two bytes; its second byte comes from the same side.
  enum class Side { kNone, kLocal, kMonitors };
  Side pendingScan_ = Side::kNone;
};

// The monitors' keys alone: what the sysop types at a monitor while a child
// program has the local terminal and its keys.
class MonitorKeyboard final : public LocalKeyboard {
 public:
  explicit MonitorKeyboard(MonitorServer& monitors) : monitors_(monitors) {}
  bool KeyPressed() override { return monitors_.KeyPressed(); }
  uint8_t ReadKey() override { return monitors_.ReadKey(); }

 private:
  MonitorServer& monitors_;
};

}  // namespace tarnell
