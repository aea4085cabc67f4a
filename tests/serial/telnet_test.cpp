// The telnet layer: the codec as a table of bytes in and bytes out, and the
// port over a real socketpair (escaping under short writes, what the senders
// count as waiting, commands that never reach the door as keys).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "serial/fd_port.h"
#include "serial/flood_port.h"
#include "serial/telnet_codec.h"
#include "serial/telnet_port.h"

namespace tarnell {
namespace {

using namespace telnet;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string Opening() {
  return B({kIac, kWill, kEcho, kIac,    kWill, kSga, kIac,   kWill, kBinary, kIac, kDo,
            kSga, kIac,  kDo,   kBinary, kIac,  kDo,  kTtype, kIac,  kDo,     kNaws});
}

TEST(TelnetCodec, OpensWithItsOffers) {
  TelnetCodec c;
  EXPECT_EQ(c.Start(), Opening());
}

TEST(TelnetCodec, BytesFromTheCaller) {
  struct Case {
    const char* what;
    std::string in;
    std::string data;
    std::string replies;
  };
  const Case cases[] = {
      {"plain keys", "abc\x1b[A", "abc\x1b[A", ""},
      {"IAC IAC is one 0xFF", B({'x', kIac, kIac, 'y'}), B({'x', 0xFF, 'y'}), ""},
      {"CR NUL is CR", B({'\r', 0, 'a'}), "\ra", ""},
      {"CR LF is CR", "\r\nb", "\rb", ""},
      {"a LF alone stays", "a\nb", "a\nb", ""},
      {"CR CR LF is two Enters", "\r\r\n", "\r\r", ""},
      {"CR IAC IAC keeps the 0xFF", B({'\r', kIac, kIac}), B({'\r', 0xFF}), ""},
      {"a NUL alone stays", B({'a', 0}), B({'a', 0}), ""},
      {"NOP, GA, AYT, IP are consumed", B({'a', kIac, 241, kIac, 249, kIac, 246, kIac, 244, 'b'}),
       "ab", ""},
      {"the client's agreement is not answered",
       B({kIac, kDo, kEcho, kIac, kDo, kSga, kIac, kDo, kBinary, kIac, kWill, kSga, kIac, kWill,
          kBinary, 'k'}),
       "k", ""},
      {"a repeated agreement is not answered", B({kIac, kDo, kEcho, kIac, kDo, kEcho}), "", ""},
      {"NAWS agreed is not answered", B({kIac, kWill, kNaws}), "", ""},
      {"TTYPE agreed is asked for", B({kIac, kWill, kTtype}), "",
       B({kIac, kSb, kTtype, 1, kIac, kSe})},
      {"TTYPE refused is not asked for", B({kIac, kWont, kTtype}), "", ""},
      {"the caller may not echo", B({kIac, kWill, kEcho}), "", B({kIac, kDont, kEcho})},
      {"an unknown DO gets WONT", B({kIac, kDo, 39}), "", B({kIac, kWont, 39})},
      {"an unknown request twice is refused twice (no state kept)",
       B({kIac, kDo, 39, kIac, kDo, 39}), "", B({kIac, kWont, 39, kIac, kWont, 39})},
      {"WONT and DONT of something off are ignored", B({kIac, kWont, 39, kIac, kDont, 39}), "", ""},
      {"a refused offer ends without an answer", B({kIac, kDont, kEcho, kIac, kWont, kBinary}), "",
       ""},
      {"NAWS subnegotiation with an escaped 0xFF",
       B({'a', kIac, kSb, kNaws, 0, 80, kIac, kIac, 24, kIac, kSe, 'b'}), "ab", ""},
      {"TTYPE subnegotiation", B({kIac, kSb, kTtype, 0, 'X', 'T', 'E', 'R', 'M', kIac, kSe, 'q'}),
       "q", ""},
      {"a subnegotiation cut off by a command", B({kIac, kSb, kNaws, 1, kIac, kWill, kEcho, 'z'}),
       "z", B({kIac, kDont, kEcho})},
      {"a stray SE is consumed", B({kIac, kSe, 'a'}), "a", ""},
      {"in BINARY from the caller, CR NUL is two bytes",
       B({kIac, kWill, kBinary, '\r', 0, '\r', '\n'}), B({'\r', 0, '\r', '\n'}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetCodec codec;
    codec.Start();
    std::string data, replies;
    codec.Receive(c.in, data, replies);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(replies, c.replies);
    // The same bytes one at a time give the same result: no state is lost
    // between reads.
    TelnetCodec bytewise;
    bytewise.Start();
    std::string data1, replies1;
    for (char ch : c.in) bytewise.Receive(std::string_view(&ch, 1), data1, replies1);
    EXPECT_EQ(data1, c.data);
    EXPECT_EQ(replies1, c.replies);
  }
}

TEST(TelnetCodec, OptionStatesFollowTheAnswers) {
  TelnetCodec c;
  c.Start();
  std::string data, replies;
  c.Receive(B({kIac, kDo, kEcho, kIac, kDont, kSga, kIac, kWill, kBinary, kIac, kWont, kSga}), data,
            replies);
  EXPECT_TRUE(c.Ours(kEcho));
  EXPECT_FALSE(c.Ours(kSga));
  EXPECT_TRUE(c.Theirs(kBinary));
  EXPECT_FALSE(c.Theirs(kSga));
  EXPECT_EQ(replies, "");
  // Once on, a change of mind is acknowledged once.
  c.Receive(B({kIac, kDont, kEcho, kIac, kDont, kEcho, kIac, kWont, kBinary}), data, replies);
  EXPECT_EQ(replies, B({kIac, kWont, kEcho, kIac, kDont, kBinary}));
  EXPECT_FALSE(c.Ours(kEcho));
  // Asked again later, the door agrees again.
  replies.clear();
  c.Receive(B({kIac, kDo, kEcho}), data, replies);
  EXPECT_EQ(replies, B({kIac, kWill, kEcho}));
}

TEST(TelnetCodec, RequestsBeyondTheAnswerRoomAreIgnoredWholly) {
  TelnetCodec c;
  c.Start();
  std::string data, replies;
  c.Receive(B({kIac, kDo, kEcho}), data, replies);
  replies = "xx";  // two bytes already owed
  // Room for one answer: the first request is answered, the rest ignored,
  // and an ignored DONT ECHO leaves the door echoing. Answers that need no
  // reply still count, and data still flows.
  c.Receive(B({kIac, kWill, 39, kIac, kWill, 40, kIac, kDont, kEcho, kIac, kWill, kBinary, 'k'}),
            data, replies, 5);
  EXPECT_EQ(replies, "xx" + B({kIac, kDont, 39}));
  EXPECT_TRUE(c.Ours(kEcho));
  EXPECT_TRUE(c.Theirs(kBinary));
  EXPECT_EQ(data, "k");
  // With room again, the same request is answered as ever.
  c.Receive(B({kIac, kDont, kEcho}), data, replies, 8);
  EXPECT_EQ(replies, "xx" + B({kIac, kDont, 39, kIac, kWont, kEcho}));
  EXPECT_FALSE(c.Ours(kEcho));
}

TEST(TelnetCodec, KeepsTheTerminalTypeAndTheWindowSize) {
  struct Case {
    const char* what;
    std::string in;
    std::string type;
    int columns, rows;
    bool awaited;
  };
  auto Is = [](std::string_view name) {
    return B({kIac, kSb, kTtype, 0}) + std::string(name) + B({kIac, kSe});
  };
  auto Naws = [](int w, int h) {
    std::string sb = B({kIac, kSb, kNaws});
    for (int v : {w >> 8, w & 0xFF, h >> 8, h & 0xFF}) {
      sb.push_back(static_cast<char>(v));
      if (v == 0xFF) sb.push_back(static_cast<char>(kIac));
    }
    return sb + B({kIac, kSe});
  };
  const std::string will = B({kIac, kWill, kTtype, kIac, kWill, kNaws});
  const Case cases[] = {
      {"nothing yet", "", "", 0, 0, true},
      {"agreed, name on its way", will, "", 0, 0, true},
      {"refused", B({kIac, kWont, kTtype}), "", 0, 0, false},
      {"a name and a size", will + Is("XTERM-256COLOR") + Naws(120, 40), "XTERM-256COLOR", 120, 40,
       false},
      {"only the first name counts", will + Is("ANSI") + Is("VT100"), "ANSI", 0, 0, false},
      {"a new size replaces the old", will + Naws(80, 24) + Naws(132, 50), "", 132, 50, true},
      {"a width of 255 comes escaped", will + Naws(255, 30), "", 255, 30, true},
      {"a long name is cut", will + Is(std::string(60, 'a')), std::string(40, 'a'), 0, 0, false},
      {"controls are left out of the name", will + Is("x\x01y\x7f"), "xy", 0, 0, false},
      {"a NAWS of the wrong length is no size", will + B({kIac, kSb, kNaws, 0, 80, kIac, kSe}), "",
       0, 0, true},
      {"an overlong subnegotiation is dropped", will + Is(std::string(200, 'b')) + Naws(90, 30), "",
       90, 30, true},
      {"an empty name is told, not awaited", will + Is(""), "", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetCodec codec;
    codec.Start();
    std::string data, replies;
    for (char ch : c.in) codec.Receive(std::string_view(&ch, 1), data, replies);
    EXPECT_EQ(codec.TerminalType(), c.type);
    EXPECT_EQ(codec.WindowColumns(), c.columns);
    EXPECT_EQ(codec.WindowRows(), c.rows);
    EXPECT_EQ(codec.TerminalTypeAwaited(), c.awaited);
    EXPECT_EQ(codec.HeardTelnet(), !c.in.empty());
    EXPECT_EQ(data, "");
  }
}

TEST(TelnetCodec, EscapeDoublesEvery0xFF) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {B({0xFF}), B({0xFF, 0xFF})},
      {B({'a', 0xFF, 0xFF, 'b', 0xFF}), B({'a', 0xFF, 0xFF, 0xFF, 0xFF, 'b', 0xFF, 0xFF})},
      {B({13, 10, 0, 0xFE}), B({13, 10, 0, 0xFE})},
  };
  for (const Case& c : cases) {
    std::string wire;
    TelnetCodec::Escape(c.in, wire);
    EXPECT_EQ(wire, c.out);
  }
}

// A TelnetPort over one end of a socketpair; the test reads the other end.
struct TelnetPortTest : ::testing::Test {
  SystemClock clock;
  int peer = -1;
  std::unique_ptr<TelnetPort> port;
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    peer = sv[1];
    port = std::make_unique<TelnetPort>(std::make_unique<FdPort>(sv[0], sv[0], clock, true), clock);
  }
  void TearDown() override {
    port.reset();
    if (peer >= 0) close(peer);
  }
  // Reads what the peer end has now (and waits up to ms for the first byte).
  std::string Drain(int ms = 200) {
    std::string got;
    char buf[65536];
    fcntl(peer, F_SETFL, O_NONBLOCK);
    for (int64_t end = clock.MonotonicMs() + ms;;) {
      ssize_t n = read(peer, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
        continue;
      }
      int64_t left = end - clock.MonotonicMs();
      if (!got.empty() || left <= 0) return got;
      pollfd p{peer, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }
  void Peer(const std::string& bytes) {
    ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

TEST_F(TelnetPortTest, OpeningGoesOutFirstAndKeysArriveDecoded) {
  EXPECT_EQ(Drain(), Opening());
  Peer(B({kIac, kDo, kEcho, kIac, kWill, kNaws, kIac, kSb, kNaws, 0, 80, 0, 25, kIac, kSe, 'Q',
          '\r', 0}));
  EXPECT_EQ(port->ReadByte(1000), 'Q');
  EXPECT_EQ(port->ReadByte(1000), '\r');
  EXPECT_EQ(port->ReadByte(50), kReadTimeout);
  EXPECT_EQ(Drain(), "");  // both were asked for: nothing more to say
  ASSERT_TRUE(port->WindowSize());
  EXPECT_EQ(port->WindowSize()->columns, 80);
  EXPECT_EQ(port->WindowSize()->rows, 25);
}

TEST_F(TelnetPortTest, CommandsAloneAreNoKey) {
  Drain();
  Peer(B({kIac, kDo, kEcho, kIac, 241}));
  EXPECT_FALSE(port->CharReady());
  EXPECT_EQ(port->GetChar(), kReadTimeout);
  close(peer);
  peer = -1;
  EXPECT_EQ(port->ReadByte(1000), kReadLineGone);
  EXPECT_FALSE(port->CarrierSeen());
}

TEST_F(TelnetPortTest, LargeOutputIsDoubledWholeAndWaitingCountsData) {
  Drain();
  // Much more than the socket and the port's buffer hold, so that the inner
  // port takes short pieces and pairs are split at its edge.
  std::string data;
  for (int i = 0; i < 600000; ++i) data.push_back(static_cast<char>(i % 3 == 0 ? 'a' : 0xFF));
  std::string want;
  TelnetCodec::Escape(data, want);
  size_t put = 0;
  std::string got;
  char buf[65536];
  fcntl(peer, F_SETFL, O_NONBLOCK);
  while (put < data.size() || port->OutputWaiting() > 0) {
    if (put < data.size()) {
      put += port->PutString(std::string_view(data).substr(put));
      // Never more waiting than was handed over, counted in data bytes.
      ASSERT_LE(port->OutputWaiting(), put);
    }
    port->WaitOutput(0, 1);
    ssize_t n = read(peer, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(port->OutputWaiting(), 0u);
}

TEST_F(TelnetPortTest, WaitOutputReachesADataLevel) {
  Drain();
  std::string ff(100000, '\xff');
  size_t put = 0;
  while (put < ff.size()) {
    size_t n = port->PutString(std::string_view(ff).substr(put));
    put += n;
    if (n == 0) break;
  }
  size_t waiting = port->OutputWaiting();
  ASSERT_GT(waiting, 1000u);
  ASSERT_LE(waiting, put);
  // Nobody reads: the level cannot be reached, and the wait ends on time.
  EXPECT_FALSE(port->WaitOutput(0, 50));
  std::string got = Drain();
  EXPECT_TRUE(port->WaitOutput(waiting, 0));
  while (got.size() < 2 * put) {
    std::string more = Drain(1000);
    if (more.empty()) break;
    got += more;
    port->WaitOutput(0, 1);
  }
  EXPECT_EQ(got, std::string(2 * put, '\xff'));
  EXPECT_TRUE(port->WaitOutput(0, 1000));
}

TEST(TelnetPortBounds, AFloodStaysWithTheCaller) {
  struct Case {
    const char* what;
    std::string pattern;
    bool callerReads;
    int key;  // what each look at the input gives, or kReadTimeout
  };
  const Case cases[] = {
      {"keys", "a", true, 'a'},
      {"keys, nothing read back", "a", false, 'a'},
      {"requests, answers read", B({kIac, kWill, kEcho}), true, kReadTimeout},
      {"requests, answers never read", B({kIac, kWill, kEcho}), false, kReadTimeout},
      {"requests among keys, answers never read", B({kIac, kDo, kTtype, 'k'}), false, 'k'},
  };
  constexpr uint64_t kEightGiB = uint64_t{8} << 30;
  constexpr int kLooks = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemClock clock;
    auto owned = std::make_unique<FloodPort>(c.pattern, kEightGiB);
    FloodPort& caller = *owned;
    caller.reading = c.callerReads;
    TelnetPort port(std::move(owned), clock);
    size_t peak = 0;
    uint64_t handed = 0;
    for (int i = 0; i < kLooks; ++i) {
      int got = port.GetChar();
      ASSERT_EQ(got, c.key);
      if (got >= 0) ++handed;
      peak = std::max(peak, port.BufferBytes());
    }
    // The port held no more than its bound, whatever the caller had waiting.
    EXPECT_LE(peak, 4 * TelnetPort::kHeldBound);
    if (c.key >= 0) {
      // Keys are read no further ahead than they are handed out.
      EXPECT_LE(caller.read, handed * c.pattern.size() + TelnetPort::kDecodeBudget);
    } else {
      // A storm is consumed a budget a look, so keys after it get through.
      EXPECT_EQ(caller.read, uint64_t{kLooks} * TelnetPort::kDecodeBudget);
    }
    if (c.callerReads) {
      // Every request was answered: the opening, then one answer each.
      uint64_t requests = c.key < 0 ? caller.read / 3 : 0;
      EXPECT_EQ(caller.written, Opening().size() + 3 * requests);
    } else {
      // Once the caller reads, what was held goes out: at most the bound.
      caller.reading = true;
      port.OutputWaiting();
      EXPECT_GT(caller.written, 0u);
      EXPECT_LE(caller.written, TelnetPort::kHeldBound);
    }
  }
}

TEST_F(TelnetPortTest, KeysTheDoorHasNotAskedForStayInTheKernel) {
  Drain();
  std::string flood(150000, 'a');
  fcntl(peer, F_SETFL, O_NONBLOCK);
  ssize_t sent = write(peer, flood.data(), flood.size());
  ASSERT_GT(sent, 100000);
  EXPECT_EQ(port->ReadByte(1000), 'a');
  int queued = 0;
  ASSERT_EQ(ioctl(port->InputFd(), FIONREAD, &queued), 0);
  EXPECT_GE(queued, sent - 4096);
  // The caller hangs up behind its flood: that is seen at once, not after
  // the door has read through everything it left.
  close(peer);
  peer = -1;
  EXPECT_FALSE(port->CarrierDetect());
  EXPECT_EQ(port->GetChar(), 'a');  // what was read before is still handed out
}

}  // namespace
}  // namespace tarnell
