// The sender machines with no line and no port: their output goes straight
// to the fake receivers and the answers come back at the receivers' times
// (tests/serial/machine_pump.h). Damage is done to the bytes on their way,
// in both directions, and every session must end with the file whole or
// with a clean failure, never with a stuck machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/memory_files.h"
#include "serial/sender_machine.h"
#include "serial/senders.h"
#include "serial/xymodem.h"
#include "support/fake_clock.h"
#include "tests/serial/machine_pump.h"
#include "tests/serial/xymodem_receiver.h"
#include "tests/serial/zmodem_fake_receiver.h"

namespace tarnell {
namespace {

using machinetest::MachinePump;

std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// Changes the bytes on the wire once, where the running count of bytes
// reaches `at`: flips one, loses `n`, or sends `n` twice.
struct Damage {
  enum Kind { kNone, kFlip, kLose, kRepeat } kind = kNone;
  size_t at = 0;
  size_t n = 1;
};

std::function<std::string(std::string)> Damaging(Damage d) {
  auto seen = std::make_shared<size_t>(0);
  auto done = std::make_shared<bool>(d.kind == Damage::kNone);
  return [d, seen, done](std::string piece) {
    const size_t start = *seen;
    *seen += piece.size();
    if (*done || *seen <= d.at) return piece;
    *done = true;
    size_t i = d.at - std::min(d.at, start);
    switch (d.kind) {
      case Damage::kFlip:
        piece[i] = static_cast<char>(piece[i] ^ 0x5A);
        break;
      case Damage::kLose:
        piece.erase(i, d.n);
        break;
      case Damage::kRepeat:
        piece.insert(i, piece.substr(i, d.n));
        break;
      case Damage::kNone:
        break;
    }
    return piece;
  };
}

// --- ZMODEM ------------------------------------------------------------

struct ZmodemSession {
  FakeClock clock;
  MemoryFiles files;
  std::unique_ptr<SenderMachine> m = ZmodemMachine(files);
  MachinePump pump{*m, clock};
  std::vector<LogEvent> events;
  std::vector<int64_t> sentAtEvents;
  // Replies from the receiver pass through here (by their count).
  std::function<std::string(int, std::string)> replyDamage;
  int replies = 0;
  std::unique_ptr<ztest::FakeReceiver> rx;

  explicit ZmodemSession(ztest::ReceiverScript script) {
    rx = std::make_unique<ztest::FakeReceiver>(clock, std::move(script),
                                               [this](std::string_view b, int64_t at) {
                                                 std::string bytes(b);
                                                 if (replyDamage)
                                                   bytes = replyDamage(replies, bytes);
                                                 ++replies;
                                                 pump.Feed(bytes, at);
                                               });
    pump.toReceiver = [this](std::string_view b) { rx->Take(b); };
  }
  bool Send(std::vector<std::string> names) {
    SenderHooks hooks;
    size_t next = 0;
    hooks.nextFile = [names, next](std::string& name) mutable {
      if (next >= names.size()) return false;
      name = names[next++];
      return true;
    };
    hooks.log = [this](LogEvent e) {
      events.push_back(e);
      sentAtEvents.push_back(m->Figures().bytesSent);
    };
    m->Setup(SenderSetup{}, std::move(hooks));
    return pump.Run();
  }
};

TEST(ZmodemMachineTest, ABatchArrivesWholeOverASlowLineAndTheOutputStaysBounded) {
  ztest::ReceiverScript script;
  ZmodemSession s(script);
  const std::string a = Noise(300000, 1);
  s.files.Add("a.bin", a);
  s.files.Add("empty", "");
  s.pump.lineTakes = 700;  // a line that takes a little at a time
  ASSERT_TRUE(s.Send({"a.bin", "empty"}));
  EXPECT_EQ(s.m->Status(), KitCode::kOk) << ErrorText(s.m->Status());
  ASSERT_EQ(s.rx->files.size(), 2u);
  EXPECT_EQ(s.rx->files[0].data, a);
  EXPECT_TRUE(s.rx->files[0].complete && s.rx->files[1].complete);
  EXPECT_TRUE(s.rx->sawOO);
  EXPECT_TRUE(s.rx->problems.empty());
  EXPECT_EQ(s.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent,
                                             LogEvent::kFileStarts, LogEvent::kFileSent}));
  EXPECT_EQ(s.sentAtEvents[1], 300000);
  // What the line cannot take yet waits in the machine, within its
  // read-ahead (64 KiB) and one batch being made.
  EXPECT_LE(s.pump.maxOutput, 65536u + 2 * 16384u);
  EXPECT_GT(s.pump.maxOutput, 16384u);  // and it does keep some ready
}

struct ZmodemDamageCase {
  const char* name;
  Damage wire;     // on the way to the receiver
  int replyIndex;  // the receiver's answer number that is damaged (-1: none)
  bool loseReply;  // lost rather than garbled
  int minErrors;
};

class ZmodemDamageTest : public ::testing::TestWithParam<ZmodemDamageCase> {};

TEST_P(ZmodemDamageTest, TheFileArrivesWholeAfterDamage) {
  const ZmodemDamageCase& c = GetParam();
  ztest::ReceiverScript script;
  script.rposOnBadData = true;
  ZmodemSession s(script);
  const std::string a = Noise(200000, 3);
  s.files.Add("a.bin", a);
  s.pump.damage = Damaging(c.wire);
  s.replyDamage = [&c](int i, std::string bytes) {
    if (i != c.replyIndex) return bytes;
    if (c.loseReply) return std::string();
    bytes[bytes.size() / 2] ^= 0x21;
    return bytes;
  };
  ASSERT_TRUE(s.Send({"a.bin"}));
  EXPECT_EQ(s.m->Status(), KitCode::kOk) << ErrorText(s.m->Status());
  ASSERT_FALSE(s.rx->files.empty());
  EXPECT_EQ(s.rx->files.back().data, a);
  EXPECT_GE(s.m->Figures().totalErrors, c.minErrors);
}

// Answers: 0 ZRINIT, 1 ZRPOS for the file, then ZACKs, the ZRINIT after
// ZEOF and ZFIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZmodemDamageTest,
    ::testing::Values(ZmodemDamageCase{"FlippedDataByte", {Damage::kFlip, 50000}, -1, false, 1},
                      ZmodemDamageCase{"LostBytes", {Damage::kLose, 90000, 300}, -1, false, 1},
                      ZmodemDamageCase{
                          "RepeatedBytes", {Damage::kRepeat, 120000, 500}, -1, false, 1},
                      ZmodemDamageCase{"FlippedFrameHeader", {Damage::kFlip, 40}, -1, false, 0},
                      ZmodemDamageCase{"GarbledReceiverInit", {}, 0, false, 1},
                      ZmodemDamageCase{"GarbledAnswerToTheFile", {}, 1, false, 1},
                      ZmodemDamageCase{"LostAnswerToTheFile", {}, 1, true, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- X/YMODEM ----------------------------------------------------------

struct XySession {
  FakeClock clock;
  MemoryFiles files;
  std::unique_ptr<SenderMachine> m;
  MachinePump pump;
  std::unique_ptr<xytest::ScriptedReceiver> rx;
  std::function<std::string(int, std::string)> replyDamage;
  int replies = 0;

  XySession(bool batch, char request, int64_t requestAt = -1)
      : m(XymodemMachine(files, batch, true, false)), pump(*m, clock) {
    rx = std::make_unique<xytest::ScriptedReceiver>(
        [this](std::string_view b, int64_t at) {
          std::string bytes(b);
          if (replyDamage) bytes = replyDamage(replies, bytes);
          ++replies;
          pump.Feed(bytes, at);
        },
        clock, request, batch, requestAt);
    rx->replyDelayMs = 20;
    pump.toReceiver = [this](std::string_view b) { rx->OnWrite(b); };
  }
  bool Send(const std::string& name) {
    SenderSetup setup;
    setup.fileName = name;
    SenderHooks hooks;
    bool given = false;
    hooks.nextFile = [name, given](std::string& n) mutable {
      if (given) return false;
      given = true;
      n = name;
      return true;
    };
    m->Setup(std::move(setup), std::move(hooks));
    return pump.Run();
  }
};

// A receiver that refuses what arrived damaged, as a real one does.
std::string Strict(const xytest::ScriptedReceiver& rx, const xytest::Frame& f) {
  if (f.kind == xytest::Frame::kBlock && (!f.checkOk || !f.headerOk))
    return std::string(1, xymodem::kNak);
  return rx.DefaultAnswer(f);
}

struct XyDamageCase {
  const char* name;
  Damage wire;
  int replyIndex;  // 0 is the request; 1 the answer to block 1, ...
  bool loseReply;
};

class XymodemDamageTest : public ::testing::TestWithParam<XyDamageCase> {};

TEST_P(XymodemDamageTest, TheFileArrivesWholeAfterDamage) {
  const XyDamageCase& c = GetParam();
  XySession s(false, xymodem::kWantCrc);
  const std::string a = Noise(6000, 5);
  s.files.Add("a.bin", a);
  s.rx->answer = [&s](const xytest::Frame& f) { return Strict(*s.rx, f); };
  s.pump.damage = Damaging(c.wire);
  s.replyDamage = [&c](int i, std::string bytes) {
    if (i != c.replyIndex) return bytes;
    return c.loseReply ? std::string() : std::string(bytes.size(), '\x07');
  };
  ASSERT_TRUE(s.Send("a.bin"));
  EXPECT_EQ(s.m->Status(), KitCode::kOk) << ErrorText(s.m->Status());
  ASSERT_EQ(s.rx->files().size(), 1u);
  EXPECT_EQ(s.rx->files()[0].substr(0, a.size()), a);
  EXPECT_GE(s.m->Figures().totalErrors, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XymodemDamageTest,
    ::testing::Values(XyDamageCase{"FlippedDataByte", {Damage::kFlip, 1500}, -1, false},
                      XyDamageCase{"FlippedBlockNumber", {Damage::kFlip, 1030}, -1, false},
                      XyDamageCase{"LostAck", {}, 2, true},
                      XyDamageCase{"GarbledAck", {}, 3, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// lrzsz's receivers ask twice as they start, the second time just after
// block 1 has gone out. That is no lost block: the block goes again, no
// error is counted, and every later block follows its answer at once. A
// request repeated only after the receiver's own wait is a lost block,
// and turns the settle pause on as before.
TEST(XymodemStartTest, ARepeatedStartRequestTurnsNoPauseOn) {
  struct Case {
    const char* name;
    int64_t repeatAfterMs;  // after block 1 went out
    bool pause;
  } cases[] = {{"WhileStarting", 27, false}, {"AfterTheReceiversWait", 5000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XySession s(false, xymodem::kWantCrc, 1000);
    const std::string a = Noise(5000, 9);
    s.files.Add("a.bin", a);
    bool repeated = false;
    s.rx->answer = [&](const xytest::Frame& f) {
      if (f.kind == xytest::Frame::kBlock && f.number == 1 && !std::exchange(repeated, true)) {
        s.pump.Feed(std::string(1, xymodem::kWantCrc), s.clock.MonotonicMs() + c.repeatAfterMs);
        return std::string();  // this sending is lost in the receiver's start
      }
      return s.rx->DefaultAnswer(f);
    };
    ASSERT_TRUE(s.Send("a.bin"));
    EXPECT_EQ(s.m->Status(), KitCode::kOk);
    EXPECT_EQ(s.rx->files()[0].substr(0, a.size()), a);
    const auto& frames = s.rx->frames();
    ASSERT_EQ(frames.size(), 7u);  // block 1 twice, 2 to 5, EOT
    EXPECT_EQ(frames[1].number, 1);
    EXPECT_EQ(s.m->Figures().totalErrors, c.pause ? 1 : 0);
    const int64_t settle = c.pause ? xymodem::kSettleMs : 0;
    for (size_t i = 2; i < frames.size(); ++i)
      EXPECT_EQ(frames[i].atMs, frames[i - 1].atMs + s.rx->replyDelayMs + settle) << i;
  }
}

}  // namespace
}  // namespace tarnell
