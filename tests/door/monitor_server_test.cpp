// The monitor server over a real socket with a fake clock: what an attached
// monitor is sent (changes, at most one frame per 33 ms), what a monitor that
// stops reading costs the door (nothing: the whole screen when it catches
// up, dropped after 30 s behind), which messages end a connection, the keys,
// and the end of the call.
#include "door/monitor_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "console/fake_keyboard.h"
#include "door/poll_waiter.h"
#include "support/fake_clock.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

// One monitor's end of the socket, with the screen it rebuilds from the frames.
struct Client {
  int fd = -1;
  FrameReader reader;
  Screen screen;
  std::vector<MonitorFrame> frames;
  bool closed = false;

  explicit Client(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Reads what is there now; applies the cells frames.
  void Drain() {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (closed || poll(&p, 1, 0) <= 0) break;
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        closed = true;
        break;
      }
      reader.Append(std::string_view(buf, static_cast<size_t>(n)));
    }
    while (auto f = reader.Next()) {
      if (f->type == MonitorMsg::kCells) {
        EXPECT_TRUE(ApplyCells(f->payload, screen));
      }
      frames.push_back(*f);
    }
    EXPECT_FALSE(reader.Malformed());
  }
  size_t Count(MonitorMsg type) const {
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const auto& f) { return f.type == type; }));
  }
};

struct MonitorServerTest : ::testing::Test {
  qtest::TempDir run;
  FakeClock clock;
  Screen screen;
  MonitorServer server{clock, screen};
  // The door's wait, which looks at the server's sockets; with a zero
  // timeout it never blocks.
  PollWaiter waiter{nullptr, screen, &server};
  std::string dir = run.Path("quillan");

  void SetUp() override {
    server.SetStatusSource([] { return MonitorStatus{3600, "1", "JOHN SMITH", "menu"}; });
    ASSERT_EQ(server.Open(dir, "node1.sock"), "");
  }
  // A frame time later, the server looks at its sockets and sends what is due.
  void Tick(int64_t ms = MonitorServer::kFrameIntervalMs) {
    clock.Advance(ms);
    Serve();
  }
  void Serve() { waiter.Wait(WaitSet{}); }
  std::unique_ptr<Client> Attach() {
    auto c = std::make_unique<Client>(server.SocketPath());
    c->Send(EncodeHello('A'));
    Tick();
    c->Drain();
    return c;
  }
  bool SameScreen(const Client& c) const { return c.screen.Cells() == screen.Cells(); }
};

TEST_F(MonitorServerTest, AMonitorGetsTheStatusTheScreenAndThenItsChanges) {
  screen.Write("Hello, caller");
  auto c = Attach();
  ASSERT_GE(c->frames.size(), 2u);
  EXPECT_EQ(c->frames[0].type, MonitorMsg::kStatus);
  auto st = DecodeStatus(c->frames[0].payload);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->user, "JOHN SMITH");
  EXPECT_TRUE(SameScreen(*c));
  EXPECT_EQ(server.Attached(), 1u);

  screen.GotoXY(1, 10);
  screen.Write("one row");
  Tick();
  c->Drain();
  EXPECT_TRUE(SameScreen(*c));
  EXPECT_EQ(c->screen.CursorRow(), 10);
  // Only the changed row went out.
  const std::string& last = c->frames.back().payload;
  EXPECT_EQ(last.size(), 3 + 3 + 2 * std::string("one row").size());
}

TEST_F(MonitorServerTest, ChangesInsideAFrameTimeGoOutTogetherWhenDue) {
  auto c = Attach();
  size_t before = c->Count(MonitorMsg::kCells);
  screen.Write("a");
  Tick();
  screen.Write("b");
  clock.Advance(5);
  Serve();
  screen.Write("c");
  Serve();
  c->Drain();
  EXPECT_EQ(c->Count(MonitorMsg::kCells), before + 1);  // "a" only
  int64_t due = server.MsUntilDue();
  EXPECT_GT(due, 0);
  EXPECT_LE(due, MonitorServer::kFrameIntervalMs);
  clock.Advance(due);
  server.HandlePoll(nullptr, 0);  // the wait timed out for it
  c->Drain();
  EXPECT_EQ(c->Count(MonitorMsg::kCells), before + 2);
  EXPECT_TRUE(SameScreen(*c));
  EXPECT_EQ(server.MsUntilDue(), -1);
}

TEST_F(MonitorServerTest, NobodyAttachedMeansNoTimer) {
  screen.Write("nobody watches");
  Serve();
  EXPECT_EQ(server.MsUntilDue(), -1);
  pollfd fds[MonitorServer::kMaxPollFds];
  EXPECT_EQ(server.AddPollFds(fds, MonitorServer::kMaxPollFds), 1);  // the listening socket
}

TEST_F(MonitorServerTest, AMonitorThatStopsReadingGetsTheWholeScreenWhenItCatchesUp) {
  auto slow = Attach();
  auto fast = Attach();
  // Far more than the socket and the queue bound hold, each frame different,
  // in less time than it may stay behind.
  for (int i = 0; i < 600; ++i) {
    for (int r = 1; r <= 23; ++r) {
      screen.GotoXY(1, r);
      screen.Write(std::to_string(i * 31 + r) + std::string(70, static_cast<char>('A' + i % 26)));
    }
    Tick();
    fast->Drain();
  }
  EXPECT_TRUE(SameScreen(*fast));
  EXPECT_FALSE(SameScreen(*slow));
  EXPECT_EQ(server.Attached(), 2u);
  // It reads again: once its queue has gone it is sent the whole screen.
  for (int i = 0; i < 200 && !SameScreen(*slow); ++i) {
    slow->Drain();
    Tick();
  }
  slow->Drain();
  EXPECT_TRUE(SameScreen(*slow));
  EXPECT_FALSE(slow->closed);
  // It missed changes, so its queue stayed bounded.
  EXPECT_LT(slow->Count(MonitorMsg::kCells), fast->Count(MonitorMsg::kCells));
}

TEST_F(MonitorServerTest, AMonitorThatStaysBehindIsDropped) {
  auto slow = Attach();
  auto fast = Attach();
  auto change = [&](int i) {
    for (int r = 1; r <= 23; ++r) {
      screen.GotoXY(1, r);
      screen.Write(std::to_string(i) + std::string(70, static_cast<char>('A' + (i + r) % 26)));
    }
    Tick();
    fast->Drain();
  };
  int i = 0;
  for (; i < 3000; ++i) change(i);
  clock.Advance(MonitorServer::kBehindLimitMs + 1);
  change(++i);
  EXPECT_EQ(server.Attached(), 1u);
  // What it was sent ends in whole frames, then the connection.
  for (int n = 0; n < 100 && !slow->closed; ++n) slow->Drain();
  EXPECT_TRUE(slow->closed);
  EXPECT_TRUE(SameScreen(*fast));
}

struct BadInput {
  const char* name;
  std::string bytes;
};
void PrintTo(const BadInput& b, std::ostream* os) {
  *os << b.name;
}

class MonitorServerRefuses : public MonitorServerTest,
                             public ::testing::WithParamInterface<BadInput> {};

TEST_P(MonitorServerRefuses, AndEndsOnlyThatConnection) {
  auto good = Attach();
  Client bad(server.SocketPath());
  bad.Send(GetParam().bytes);
  for (int i = 0; i < 5 && !bad.closed; ++i) {
    Tick();
    bad.Drain();
  }
  EXPECT_TRUE(bad.closed);
  screen.Write("still here");
  Tick();
  good->Drain();
  EXPECT_TRUE(SameScreen(*good));
  EXPECT_FALSE(good->closed);
  EXPECT_FALSE(server.KeyPressed());
}

std::string Raw(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MonitorServerRefuses,
    ::testing::Values(
        BadInput{"UnknownType", Raw({'Z', 0, 1, 'x'})},
        BadInput{"WrongMagic", EncodeFrame(MonitorMsg::kHello,
                                           "QMOX\x01"
                                           "A")},
        BadInput{"UnknownMode", EncodeFrame(MonitorMsg::kHello,
                                            "QMON\x01"
                                            "X")},
        BadInput{"ShortHello", Raw({'H', 0, 5, 'Q', 'M', 'O', 'N', 1})},
        BadInput{"KeysBeforeHello", EncodeFrame(MonitorMsg::kKeys, "a")},
        BadInput{"SecondHello", EncodeHello('A') + EncodeHello('A')},
        BadInput{"NoSuchExtendedKey",
                 EncodeHello('A') + EncodeFrame(MonitorMsg::kKeys, Raw({0, 0x3B}))},
        BadInput{"HalfAnExtendedKey",
                 EncodeHello('A') + EncodeFrame(MonitorMsg::kKeys, Raw({'a', 0}))},
        BadInput{"KeysTooLong", EncodeHello('A') + Raw({'K', 0, 65}) + std::string(65, 'a')},
        BadInput{"EmptyKeys", EncodeHello('A') + Raw({'K', 0, 0})},
        BadInput{"DoorMessageFromAMonitor",
                 EncodeHello('A') + EncodeStatus(MonitorStatus{1, "1", "x", "menu"})}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MonitorServerTest, KeysComeInOrderAndPairWithTheLocalKeyboard) {
  auto c = Attach();
  c->Send(EncodeFrame(MonitorMsg::kKeys, Raw({'h', 0, kScanF7, 'i'})));
  Tick();
  FakeKeyboard local(clock);
  SysopKeyboard kb(local, server);
  std::vector<int> got;
  // A local extended key typed in between keeps its two bytes together.
  ASSERT_TRUE(kb.KeyPressed());
  got.push_back(kb.ReadKey());  // 'h' from the monitor
  got.push_back(kb.ReadKey());  // 0 from the monitor
  local.PressExtended(kScanF6);
  got.push_back(kb.ReadKey());  // its scan code, not the local key's 0
  while (kb.KeyPressed()) got.push_back(kb.ReadKey());
  EXPECT_EQ(got, (std::vector<int>{'h', 0, kScanF7, 0, kScanF6, 'i'}));
}

TEST_F(MonitorServerTest, AnotherVersionIsToldAndClosed) {
  Client c(server.SocketPath());
  c.Send(EncodeFrame(MonitorMsg::kHello,
                     "QMON\x02"
                     "A"));
  for (int i = 0; i < 5 && !c.closed; ++i) {
    Tick();
    c.Drain();
  }
  ASSERT_TRUE(c.closed);
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].type, MonitorMsg::kEnd);
  EXPECT_EQ(c.frames[0].payload, "This door speaks monitor version 1.");
}

TEST_F(MonitorServerTest, TheNinthMonitorIsTurnedAway) {
  std::vector<std::unique_ptr<Client>> in;
  for (int i = 0; i < MonitorServer::kMaxMonitors; ++i) in.push_back(Attach());
  Client extra(server.SocketPath());
  extra.Send(EncodeHello('A'));
  for (int i = 0; i < 5 && !extra.closed; ++i) {
    Tick();
    extra.Drain();
  }
  ASSERT_TRUE(extra.closed);
  ASSERT_EQ(extra.frames.size(), 1u);
  EXPECT_EQ(extra.frames[0].payload, "Too many monitors on this node.");
  EXPECT_EQ(server.Attached(), size_t(MonitorServer::kMaxMonitors));
}

TEST_F(MonitorServerTest, SilentConnectionsHoldNoSlotAndAreClosedAfterFiveSeconds) {
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < MonitorServer::kMaxWaiting; ++i)
    silent.push_back(std::make_unique<Client>(server.SocketPath()));
  Tick();
  // The door's wait is cut short for their deadline, and not before it.
  EXPECT_EQ(server.MsUntilDue(), MonitorServer::kHelloDeadlineMs);
  Tick(MonitorServer::kHelloDeadlineMs - 1);
  for (auto& c : silent) c->Drain();
  EXPECT_TRUE(std::none_of(silent.begin(), silent.end(), [](auto& c) { return c->closed; }));
  EXPECT_EQ(server.MsUntilDue(), 1);
  Tick(1);
  for (auto& c : silent) {
    for (int i = 0; i < 5 && !c->closed; ++i) c->Drain();
    EXPECT_TRUE(c->closed);
    EXPECT_TRUE(c->frames.empty());
  }
  EXPECT_EQ(server.MsUntilDue(), -1);
}

TEST_F(MonitorServerTest, EightSilentConnectionsKeepNoMonitorOut) {
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < MonitorServer::kMaxWaiting; ++i) {
    silent.push_back(std::make_unique<Client>(server.SocketPath()));
    Tick();
  }
  // Every slot is still free. The first newcomer takes the place of the
  // oldest silent one, so there are never more connections than the poll
  // holds; the others wait out their time.
  std::vector<std::unique_ptr<Client>> in;
  for (int i = 0; i < MonitorServer::kMaxMonitors; ++i) {
    in.push_back(Attach());
    EXPECT_EQ(in.back()->Count(MonitorMsg::kStatus), 1u);
    pollfd fds[MonitorServer::kMaxPollFds + 1];
    EXPECT_LE(server.AddPollFds(fds, MonitorServer::kMaxPollFds + 1), MonitorServer::kMaxPollFds);
  }
  EXPECT_EQ(server.Attached(), size_t(MonitorServer::kMaxMonitors));
  for (size_t i = 0; i < silent.size(); ++i) {
    silent[i]->Drain();
    EXPECT_EQ(silent[i]->closed, i == 0) << i;
  }
  Tick(MonitorServer::kHelloDeadlineMs);
  for (auto& c : silent) {
    for (int i = 0; i < 5 && !c->closed; ++i) c->Drain();
    EXPECT_TRUE(c->closed);
  }
  for (auto& c : in) {
    c->Drain();
    EXPECT_FALSE(c->closed);
  }
}

TEST_F(MonitorServerTest, TheEndOfTheCallGoesToEveryMonitorWithTheLastScreen) {
  auto a = Attach();
  auto b = Attach();
  screen.Write("No Carrier.");
  std::string path = server.SocketPath();
  server.CallEnded("No Carrier.");
  for (auto* c : {a.get(), b.get()}) {
    for (int i = 0; i < 5 && !c->closed; ++i) c->Drain();
    EXPECT_TRUE(c->closed);
    EXPECT_TRUE(SameScreen(*c));
    ASSERT_FALSE(c->frames.empty());
    EXPECT_EQ(c->frames.back().type, MonitorMsg::kEnd);
    EXPECT_EQ(c->frames.back().payload, "No Carrier.");
  }
  EXPECT_FALSE(server.Serving());
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(MonitorProtocol, CellsRoundTripAndMalformedRunsAreRefused) {
  Screen a, b;
  b.GotoXY(5, 7);
  b.Write("changed");
  b.At(25, 80) = Cell{'x', 0x1E};
  std::string frame = EncodeCells(a.Cells(), b.Cells(), b.CursorRow(), b.CursorCol(),
                                  Screen::CursorShape::kInsert, false);
  FrameReader r;
  r.Append(frame);
  auto f = r.Next();
  ASSERT_TRUE(f);
  Screen c;
  ASSERT_TRUE(ApplyCells(f->payload, c));
  EXPECT_EQ(c.Cells(), b.Cells());
  EXPECT_EQ(c.CursorRow(), b.CursorRow());
  EXPECT_EQ(c.Shape(), Screen::CursorShape::kInsert);
  for (std::string bad :
       {Raw({0, 1, 1}), Raw({1, 81, 1}), Raw({1, 1, 3}), Raw({1, 1, 1, 26, 1, 1, 'a', 7}),
        Raw({1, 1, 1, 1, 80, 2, 'a', 7, 'b', 7}), Raw({1, 1, 1, 1, 1, 0}),
        Raw({1, 1, 1, 1, 1, 2, 'a', 7})})
    EXPECT_FALSE(ApplyCells(bad, c)) << testing::PrintToString(bad);
}

}  // namespace
}  // namespace tarnell
