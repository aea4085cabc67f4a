// The sysop's F10, a hang-up and a monitor reach the call wherever it waits:
// while its output is stuck behind a caller who reads nothing, in a pause,
// in chat, and (Ctrl+PgDn, the one key a transfer takes) between a
// transfer's blocks. All on the fake clock and line; the monitor on a real
// socket, served by the door's real wait.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "door/call_line_waits.h"
#include "door/chat.h"
#include "door/cursor_probe.h"
#include "door/fake_platform.h"
#include "door/line.h"
#include "door/monitor_server.h"
#include "door/output.h"
#include "door/poll_waiter.h"
#include "door/watchdog.h"
#include "support/door_exit.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

constexpr int64_t kKeyAtMs = 3000;

// Where the call is waiting when the sysop or the caller acts.
struct Place {
  const char* name;
  std::function<void(FakeDoor&)> enter;
};

const Place kPlaces[] = {
    {"output stuck", [](FakeDoor& f) { SendCoded(f.door, "@0E@A long article...@N"); }},
    {"pause", [](FakeDoor& f) { Pause(f.door, 60000); }},
    {"chat", [](FakeDoor& f) { SysopChat(f.door); }},
};

FakePort& StuckCall(FakeDoor& f) {
  FakePort& line = f.Remote();
  f.door.program.name = "Quillan";
  line.pendingOutput = 100000;  // nothing ever leaves
  return line;
}

TEST(EveryWait, F10EndsTheCallAtOnceAndTheGoodbyeIsOfferedNotWaitedFor) {
  for (const Place& p : kPlaces) {
    FakeDoor f;
    FakePort& line = StuckCall(f);
    int64_t start = f.clock.MonotonicMs();
    f.keyboard.PressExtended(kScanF10, start + kKeyAtMs);
    EXPECT_THROW(p.enter(f), DoorExit) << p.name;
    EXPECT_LE(f.clock.MonotonicMs(), start + kKeyAtMs) << p.name;
    // The last words wait half a second for a line that takes nothing.
    CloseLine(f.door);
    EXPECT_LT(f.clock.MonotonicMs(), start + kKeyAtMs + 1000) << p.name;
    EXPECT_TRUE(line.closed) << p.name;
  }
}

TEST(EveryWait, AHangUpEndsTheWaitAtOnce) {
  for (const Place& p : kPlaces) {
    FakeDoor f;
    FakePort& line = StuckCall(f);
    int64_t start = f.clock.MonotonicMs();
    line.HangUp(start + kKeyAtMs);
    // A pause only returns; the next look at the line ends the door.
    try {
      p.enter(f);
      CheckCarrier(f.door, true);
      ADD_FAILURE() << p.name << ": the call went on";
    } catch (const DoorExit& e) {
      EXPECT_EQ(e.reason, "No Carrier.") << p.name;
    }
    EXPECT_LE(f.clock.MonotonicMs(), start + kKeyAtMs + 1000) << p.name;
  }
}

// A line that takes `perWait` bytes every 200 ms.
class DrainingWaiter final : public Waiter {
 public:
  DrainingWaiter(FakeClock& clock, FakePort& line, size_t perWait)
      : clock_(clock), line_(line), perWait_(perWait) {}
  uint8_t Wait(const WaitSet& set) override {
    clock_.Advance(std::min<int64_t>(set.timeoutMs, 200));
    line_.pendingOutput -= std::min(perWait_, line_.pendingOutput);
    return kWokeByOutput;
  }

 private:
  FakeClock& clock_;
  FakePort& line_;
  size_t perWait_;
};

TEST(EveryWait, TheLastWordsGetASecondAndMoreOnlyWhileTheyMove) {
  struct Case {
    const char* name;
    size_t waiting, perWait;
    int64_t closedAtMs;
  } cases[] = {
      {"all gone", 0, 0, 1000},
      {"a caller who reads nothing", 5000, 0, 500},
      {"a slow line that empties", 1000, 100, 2000},
      {"a slow line that never empties", 100000, 10, 10000},
  };
  for (const Case& c : cases) {
    FakeDoor f;
    FakePort& line = f.Remote();
    line.pendingOutput = c.waiting;
    DrainingWaiter waiter(f.clock, line, c.perWait);
    f.door.platform.waiter = &waiter;
    int64_t start = f.clock.MonotonicMs();
    CloseLine(f.door);
    EXPECT_GE(f.clock.MonotonicMs() - start, c.closedAtMs) << c.name;
    EXPECT_LE(f.clock.MonotonicMs() - start, c.closedAtMs + 200) << c.name;
    EXPECT_TRUE(line.closed) << c.name;
  }
}

// One monitor's end of the node's socket.
struct MonitorClient {
  int fd = -1;
  explicit MonitorClient(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~MonitorClient() { close(fd); }
  void Send(std::string_view bytes) const {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Everything the door has sent so far, as frames.
  std::vector<MonitorFrame> Frames() const {
    FrameReader reader;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reader.Append(std::string_view(buf, static_cast<size_t>(n)));
    }
    std::vector<MonitorFrame> frames;
    while (auto frame = reader.Next()) frames.push_back(*frame);
    return frames;
  }
};

// A door with a monitor server: the sysop's keys are the fake keyboard's and
// then the monitors'.
struct MonitoredDoor {
  qtest::TempDir run;
  FakeDoor f;
  MonitorServer server{f.clock, f.screen};
  PollWaiter monitorWait{nullptr, f.screen, &server};
  SysopKeyboard keys{f.keyboard, server};

  MonitoredDoor() {
    EXPECT_TRUE(server.Open(run.Path("quillan"), "node1.sock"));
    f.waiter.ServeAlso(&monitorWait);
    f.door.platform.monitor = &server;
    f.door.platform.keyboard = &keys;
  }
};

std::string Key(uint8_t scan) {
  return EncodeFrame(MonitorMsg::kKeys, std::string{'\0', static_cast<char>(scan)});
}

TEST(EveryWait, AMonitorAttachesAndItsF10EndsTheCallWhileOutputIsStuck) {
  MonitoredDoor m;
  FakePort& line = StuckCall(m.f);
  m.f.screen.Write("The article so far");
  MonitorClient monitor(m.server.SocketPath());
  monitor.Send(EncodeHello('A'));
  monitor.Send(Key(kScanF10));
  int64_t start = m.f.clock.MonotonicMs();
  EXPECT_THROW(SendCoded(m.f.door, "@0E@A long article...@N"), DoorExit);
  EXPECT_LT(m.f.clock.MonotonicMs(), start + 100);
  EXPECT_NE(line.Output().find("Thank you for using Quillan."), std::string::npos);
  // It was attached: its status and the screen came.
  std::vector<MonitorFrame> frames = monitor.Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, MonitorMsg::kStatus);
  EXPECT_EQ(frames[1].type, MonitorMsg::kCells);
  EXPECT_EQ(m.server.Attached(), 1u);
}

TEST(EveryWait, AMonitorsCtrlPgDnReachesATransferBetweenItsBlocks) {
  MonitoredDoor m;
  FakePort& line = m.f.Remote();
  CallLineWaits waits(m.f.door, SysopKeys::kWake);
  MonitorClient monitor(m.server.SocketPath());
  monitor.Send(EncodeHello('A'));
  // The first look between blocks attaches it; its key comes afterwards.
  waits.Between(line, m.f.clock.MonotonicMs());
  EXPECT_FALSE(TransferAbortCheck(m.f.door));
  ASSERT_EQ(m.server.Attached(), 1u);
  monitor.Send(Key(kScanCtrlPgDn));
  // Looks are a frame time apart, however often the sender passes; the
  // abort test itself only reads what they brought.
  waits.Between(line, m.f.clock.MonotonicMs());
  EXPECT_FALSE(TransferAbortCheck(m.f.door));
  m.f.clock.Advance(MonitorServer::kFrameIntervalMs);
  EXPECT_FALSE(TransferAbortCheck(m.f.door));
  waits.Between(line, m.f.clock.MonotonicMs());
  EXPECT_TRUE(TransferAbortCheck(m.f.door));
}

TEST(EveryWait, ATransfersWaitForTheReceiverServesTheMonitorsAndEndsAtAHangUp) {
  MonitoredDoor m;
  FakePort& line = m.f.Remote();
  CallLineWaits waits(m.f.door, SysopKeys::kWake);
  MonitorClient monitor(m.server.SocketPath());
  monitor.Send(EncodeHello('A'));
  monitor.Send(Key(kScanCtrlPgDn));
  // The monitor attaches and its key ends the wait at once, for the abort
  // test to find.
  int64_t start = m.f.clock.MonotonicMs();
  EXPECT_EQ(waits.ForByte(line, 10000), kReadTimeout);
  EXPECT_EQ(m.f.clock.MonotonicMs(), start);
  EXPECT_EQ(m.server.Attached(), 1u);
  EXPECT_TRUE(TransferAbortCheck(m.f.door));
  // The receiver's byte, and then its end, as they come.
  line.Feed("C", start + 2000);
  EXPECT_EQ(waits.ForByte(line, 10000), 'C');
  EXPECT_EQ(m.f.clock.MonotonicMs(), start + 2000);
  line.HangUp(start + 5000);
  EXPECT_EQ(waits.ForByte(line, 10000), kReadLineGone);
  EXPECT_EQ(m.f.clock.MonotonicMs(), start + 5000);
}

TEST(EveryWait, TheTerminalProbeServesTheMonitorsAndLeavesTheSysopsKeysForTheCall) {
  MonitoredDoor m;
  FakePort& line = m.f.Remote();
  CallLineWaits waits(m.f.door, SysopKeys::kLeave);
  MonitorClient monitor(m.server.SocketPath());
  monitor.Send(EncodeHello('A'));
  monitor.Send(Key(kScanF10));
  int64_t start = m.f.clock.MonotonicMs();
  line.Feed("\x1b[3;10R\x1b[3;11R", start + 500);
  std::optional<ProbeResult> r = RunCursorProbe(line, m.f.clock, nullptr, &waits);
  ASSERT_TRUE(r);
  // The answers came through the call's wait, which attached the monitor
  // meanwhile; its F10 is no caller's key and waits for the call.
  EXPECT_TRUE(r->answered);
  EXPECT_TRUE(r->utf8);
  EXPECT_EQ(r->typed, "");
  EXPECT_EQ(m.f.clock.MonotonicMs(), start + 500);
  EXPECT_EQ(m.server.Attached(), 1u);
  ASSERT_TRUE(m.f.door.localKeys.KeyPressed());
  EXPECT_EQ(m.f.door.localKeys.ReadKey(), 0);
  EXPECT_EQ(m.f.door.localKeys.ReadKey(), kScanF10);
  // A hang-up ends the probe when it comes.
  FakeDoor gone;
  FakePort& goneLine = gone.Remote();
  CallLineWaits goneWaits(gone.door, SysopKeys::kLeave);
  goneLine.HangUp(gone.clock.MonotonicMs() + 300);
  start = gone.clock.MonotonicMs();
  EXPECT_FALSE(RunCursorProbe(goneLine, gone.clock, nullptr, &goneWaits));
  EXPECT_EQ(gone.clock.MonotonicMs(), start + 300);
}

}  // namespace
}  // namespace tarnell
