// The real port on a socket, handed over blocking (a wait for the far
// end's answer blocks in the read itself) or non-blocking (the wait is a
// poll): what arrives during the wait is read by it and none of it is
// lost, the time runs out with nothing, writes never block, the far end
// closing or a SIGHUP ends the wait as a hang-up, and the socket goes back
// to whoever handed it over with the flags and the receive timeout it came
// with.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "serial/fd_port.h"
#include "support/clock.h"
#include "support/signals.h"

namespace tarnell {
namespace {

// The parameter: the socket is handed over non-blocking.
struct SocketLine : ::testing::TestWithParam<bool> {
  int sv[2] = {-1, -1};
  SystemClock clock;
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (GetParam()) fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    for (int fd : sv)
      if (fd >= 0) close(fd);
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(write(sv[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

TEST_P(SocketLine, BytesThatComeDuringTheWaitAreReadAndKept) {
  FdPort port(sv[0], sv[0], clock);
  // The far end answers while the port waits; the answer and what came
  // with it are all there, in order, and the wait after them times out.
  std::thread far([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Send("ACK and more");
  });
  EXPECT_EQ(port.ReadByte(10000), 'A');
  far.join();
  std::string rest;
  while (port.CharReady()) rest.push_back(static_cast<char>(port.GetChar()));
  EXPECT_EQ(rest, "CK and more");
  // Shorter than one wait in the read, and longer (several of them).
  EXPECT_EQ(port.ReadByte(20), kReadTimeout);
  EXPECT_EQ(port.ReadByte(350), kReadTimeout);
  EXPECT_TRUE(port.CarrierSeen());
  // The port still writes without blocking after its reads: what the
  // socket cannot take now waits in the port.
  const std::string lots(1 << 20, 'x');
  size_t taken = port.PutString(lots);
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, lots.size());
  EXPECT_GT(port.OutputWaiting(), 0u);
}

TEST_P(SocketLine, TheFarEndClosingEndsTheWaitAsAHangUp) {
  FdPort port(sv[0], sv[0], clock);
  Send("x");
  std::thread far([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    close(sv[1]);
    sv[1] = -1;
  });
  // The byte sent before the close is still read; then the end.
  EXPECT_EQ(port.ReadByte(10000), 'x');
  EXPECT_EQ(port.ReadByte(10000), kReadLineGone);
  far.join();
  EXPECT_FALSE(port.CarrierSeen());
}

TEST_P(SocketLine, TheSocketGoesBackWithTheFlagsAndTimeoutItCameWith) {
  // As a BBS might hand it over: blocking, with a receive timeout of its own.
  timeval given{7, 0};
  ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &given, sizeof given), 0);
  const int flags = fcntl(sv[0], F_GETFL);
  auto expectAsGiven = [&](const char* when) {
    timeval now{};
    socklen_t len = sizeof now;
    ASSERT_EQ(getsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &now, &len), 0);
    EXPECT_EQ(now.tv_sec, 7) << when;
    EXPECT_EQ(now.tv_usec, 0) << when;
    EXPECT_EQ(fcntl(sv[0], F_GETFL), flags) << when;
  };
  FdPort port(sv[0], sv[0], clock);
  EXPECT_EQ(port.ReadByte(20), kReadTimeout);
  // Around a child program, and when the door lets go.
  port.Deactivate();
  expectAsGiven("deactivated");
  port.Activate();
  EXPECT_EQ(port.ReadByte(20), kReadTimeout);
  port.Close();
  expectAsGiven("closed");
}

INSTANTIATE_TEST_SUITE_P(HandedOver, SocketLine, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "NonBlocking" : "Blocking";
                         });

TEST(SocketLineSignal, AHangUpSignalEndsALongWait) {
  // In a child of its own: the signal handlers and a signal once pending
  // stay with the process.
  EXPECT_EXIT(
      {
        InstallDoorSignals();
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(2);
        const pid_t waiter = getpid();
        if (fork() == 0) {
          usleep(50 * 1000);
          kill(waiter, SIGHUP);
          _exit(0);
        }
        SystemClock clock;
        FdPort port(sv[0], sv[0], clock);
        // Ends long before its minute, whether the signal comes before or
        // during the wait.
        _exit(port.ReadByte(60000) == kReadLineGone ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnell
