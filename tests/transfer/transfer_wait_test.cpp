// A transfer in the call's one wait, with the kit's real senders on the fake
// clock and line: while the sender waits for the receiver's answer, and
// while its blocks are stuck behind a receiver that reads nothing, the
// sysop's Ctrl+PgDn (at the keyboard or from a monitor), a hang-up and the
// end of the caller's time end the transfer, and a monitor attaching gets
// its first frame at once. The monitors on a real socket, served by the
// door's real wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "door/call_line_waits.h"
#include "door/watchdog.h"
#include "serial/memory_files.h"
#include "serial/transfer_engine.h"
#include "serial/xymodem.h"
#include "support/signals.h"
#include "tests/door/monitored_door.h"
#include "tests/serial/zmodem_fake_receiver.h"

namespace tarnell {
namespace {

constexpr int64_t kEventAtMs = 3000;

struct Transfer {
  MonitoredDoor m;
  FakeDoor& f = m.f;
  FakePort& line = f.Remote();
  MemoryFiles files;
  CallLineWaits waits{f.door, SysopKeys::kWake};
  std::unique_ptr<TransferEngine> engine;
  std::unique_ptr<MonitorClient> monitor;
  int64_t start = f.clock.MonotonicMs();

  explicit Transfer(bool zmodem) {
    engine =
        zmodem ? ZmodemInit(line, f.clock, files) : XmodemInit(line, f.clock, files, true, false);
    std::string name = files.Add("NEWS.ZIP", std::string(200000, 'x'));
    if (zmodem)
      engine->SetNextFileHook([name, given = false](TransferEngine&, std::string& next) mutable {
        next = name;
        return !std::exchange(given, true);
      });
    else
      engine->SetFileName(name);
    engine->SetWaits(&waits);
    line.SetAbortHook([this] { return TransferAbortCheck(f.door); });
  }
  int64_t EventAt() const { return start + kEventAtMs; }
  void AttachMonitor() {
    monitor = std::make_unique<MonitorClient>(m.server.SocketPath());
    monitor->Send(EncodeHello('A'));
  }
  // Runs the transfer to its end; how long after the event it ended.
  int64_t RunMsAfterEvent() {
    engine->Transmit();
    return f.clock.MonotonicMs() - EventAt();
  }
};

// Where the transfer is when the event comes.
struct Moment {
  const char* name;
  bool zmodem;
  // How long a cancel may take past the event: the abort test is asked at
  // least every 100 ms; a block being handed over gets its grace to finish,
  // and the cancel too is offered to a line that may take nothing, each
  // well short of a reply's wait.
  int64_t cancelledWithinMs;
  std::function<void(Transfer&)> set;
};

const Moment kMoments[] = {
    // XMODEM waits up to a minute for the receiver's first request, ZMODEM
    // for its answer to ZRQINIT: here it never comes.
    {"XMODEM waiting for the receiver", false, 1000, [](Transfer&) {}},
    {"ZMODEM waiting for the receiver", true, 1000, [](Transfer&) {}},
    // The receiver asks, and then reads nothing: the first block never
    // leaves.
    {"XMODEM output stuck", false, 3 * xymodem::kAbortGraceMs,
     [](Transfer& t) {
       t.line.Feed("C");
       t.line.full = true;
       t.line.pendingOutput = 100000;
     }},
    {"ZMODEM output stuck", true, 3 * xymodem::kAbortGraceMs,
     [](Transfer& t) {
       t.line.Feed(ztest::HexHeader(ztest::kZrinit, 0x23000000));
       t.line.full = true;
       t.line.pendingOutput = 100000;
     }},
};

// How long a transfer may take past a hang-up: the carrier is looked at
// at least every 100 ms, and nothing more is offered to a gone line.
constexpr int64_t kEndsWithinMs = 1000;

TEST(TransferWait, TheSysopsCtrlPgDnFromTheKeyboardOrAMonitorCancelsTheTransfer) {
  for (bool fromMonitor : {false, true}) {
    for (const Moment& mo : kMoments) {
      SCOPED_TRACE(std::string(mo.name) + (fromMonitor ? ", a monitor's key" : ", a local key"));
      Transfer t(mo.zmodem);
      mo.set(t);
      if (fromMonitor) {
        t.AttachMonitor();
        t.f.waiter.At(t.EventAt(), [&t] { t.monitor->Send(MonitorKey(kScanCtrlPgDn)); });
      } else {
        t.f.keyboard.PressExtended(kScanCtrlPgDn, t.EventAt());
      }
      int64_t after = t.RunMsAfterEvent();
      EXPECT_GE(after, 0);
      EXPECT_LE(after, mo.cancelledWithinMs);
      EXPECT_EQ(t.engine->Status(), KitCode::kUserAbort);
    }
  }
}

TEST(TransferWait, AHangUpEndsTheTransferTheEndOfTheTimeCancelsIt) {
  for (bool hangUp : {true, false}) {
    for (const Moment& mo : kMoments) {
      SCOPED_TRACE(std::string(mo.name) + (hangUp ? ", a hang-up" : ", the time is up"));
      Transfer t(mo.zmodem);
      mo.set(t);
      if (hangUp)
        t.line.HangUp(t.EventAt());
      else
        t.f.door.watch.callTimer = StartTimer(t.f.clock, kEventAtMs / 1000);
      int64_t after = t.RunMsAfterEvent();
      EXPECT_GE(after, -1000);  // the time left is counted in whole seconds
      EXPECT_LE(after, hangUp ? kEndsWithinMs : mo.cancelledWithinMs);
      EXPECT_NE(t.engine->Status(), KitCode::kOk);
    }
  }
}

// A signal stays for the rest of the process, so each case runs in a child
// of its own, with an alarm for a transfer that would never end.
TEST(TransferWaitDeathTest, ASighupOrSigtermEndsTheTransferAtOnce) {
  for (int sig : {SIGHUP, SIGTERM}) {
    for (const Moment& mo : kMoments) {
      SCOPED_TRACE(std::string(mo.name) + (sig == SIGHUP ? ", SIGHUP" : ", SIGTERM"));
      EXPECT_EXIT(
          {
            alarm(20);
            InstallDoorSignals();
            Transfer t(mo.zmodem);
            mo.set(t);
            t.f.waiter.At(t.EventAt(), [sig] { raise(sig); });
            int64_t after = t.RunMsAfterEvent();
            std::fprintf(stderr, "ended %lld ms after the signal, status %d\n",
                         static_cast<long long>(after), static_cast<int>(t.engine->Status()));
            std::exit(
                after >= 0 && after <= kEndsWithinMs && t.engine->Status() != KitCode::kOk ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
}

TEST(TransferWait, AMonitorAttachingGetsItsFirstFrameAtOnce) {
  for (const Moment& mo : kMoments) {
    SCOPED_TRACE(mo.name);
    Transfer t(mo.zmodem);
    mo.set(t);
    t.f.screen.Write("Sending NEWS.ZIP");
    t.f.waiter.At(t.EventAt(), [&t] { t.AttachMonitor(); });
    std::vector<MonitorFrame> got;
    t.f.waiter.At(t.EventAt() + 50, [&t, &got] { got = t.monitor->Frames(); });
    t.line.HangUp(t.EventAt() + 1000);
    EXPECT_GE(t.RunMsAfterEvent(), 1000);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].type, MonitorMsg::kStatus);
    EXPECT_EQ(got[1].type, MonitorMsg::kCells);
  }
}

}  // namespace
}  // namespace tarnell
