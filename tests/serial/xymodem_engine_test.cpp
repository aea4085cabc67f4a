// The X/YMODEM sender against a scripted receiver on the fake port: the
// receiver's request picks the check and the streaming, retries and their
// limits, cancels from either side, the hooks and the figures. The fake
// clock moves only inside the port's waits, so minute-long timeouts take no
// real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "serial/fake_port.h"
#include "serial/kit_status.h"
#include "serial/memory_files.h"
#include "serial/timers.h"
#include "serial/transfer_engine.h"
#include "serial/xymodem.h"
#include "tests/serial/xymodem_receiver.h"

namespace tarnell {
namespace {

using namespace xymodem;
using namespace std::string_literals;
using xytest::Frame;
using xytest::ScriptedReceiver;

enum class Kind { kXmodem, kXmodem1K, kXmodem1KG, kYmodem, kYmodemG };

bool IsBatch(Kind k) {
  return k == Kind::kYmodem || k == Kind::kYmodemG;
}

std::string Pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return s;
}

// The sender, the fake line, and a record of every hook call.
class Fixture {
 public:
  explicit Fixture(Kind kind) : port(clock), kind_(kind) {
    bool oneK = kind != Kind::kXmodem;
    bool g = kind == Kind::kXmodem1KG || kind == Kind::kYmodemG;
    engine = IsBatch(kind) ? YmodemInit(port, clock, files, oneK, g)
                           : XmodemInit(port, clock, files, oneK, g);
    engine->SetStatusHook([this](TransferEngine& e, bool starting, bool ending) {
      if (starting) ++starts;
      if (ending) ++ends;
      if (!starting && !ending) {
        ++updates;
        bytesSeen.push_back(e.BytesTransferred());
      }
    });
    engine->SetLogHook([this](TransferEngine& e, LogEvent event) {
      events.push_back(event);
      ticksAtEvent.push_back(e.ElapsedTicks());
      bytesAtEvent.push_back(e.BytesTransferred());
    });
    engine->SetNextFileHook([this](TransferEngine&, std::string& name) {
      ++nextCalls;
      if (queue.empty()) return false;
      name = queue.front();
      queue.erase(queue.begin());
      return true;
    });
  }

  // Sends `contents` (one file for XMODEM) as files in memory.
  void Send(const std::vector<std::string>& contents) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < contents.size(); ++i)
      paths.push_back(files.Add("file" + std::to_string(i) + ".bin", contents[i]));
    SendPaths(paths);
  }
  void SendPaths(const std::vector<std::string>& paths) {
    if (IsBatch(kind_))
      queue = paths;
    else
      engine->SetFileName(paths.at(0));
    startMs = clock.MonotonicMs();
    engine->Transmit();
    endMs = clock.MonotonicMs();
  }

  FakeClock clock;
  FakePort port;
  MemoryFiles files;
  std::unique_ptr<TransferEngine> engine;
  std::vector<std::string> queue;
  int starts = 0, ends = 0, updates = 0, nextCalls = 0;
  std::vector<LogEvent> events;
  std::vector<int64_t> ticksAtEvent, bytesAtEvent, bytesSeen;
  int64_t startMs = 0, endMs = 0;

 private:
  Kind kind_;
};

std::string Padded(const std::string& s, size_t block) {
  size_t n = (s.size() + block - 1) / block * block;
  return s + std::string(n - s.size(), kCpmEof);
}

// ---------------------------------------------------------------------------
// The receiver's request decides the check, the streaming and the figures.

struct ModeCase {
  const char* name;
  Kind kind;
  char request;
  ProtocolKind protocolType;
  CheckKind checkType;
  std::vector<size_t> blockSizes;  // of the 2100-byte file's data blocks
};

class XymodemModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(XymodemModeTest, FollowsTheReceiversRequest) {
  const ModeCase& c = GetParam();
  Fixture fx(c.kind);
  ScriptedReceiver rx(fx.port, fx.clock, c.request, IsBatch(c.kind));
  const std::string content = Pattern(2100);
  fx.Send({content});

  EXPECT_EQ(fx.engine->Status(), KitCode::kOk) << ErrorText(fx.engine->Status());
  EXPECT_EQ(rx.faults(), 0);
  ASSERT_EQ(rx.files().size(), 1u);
  // XMODEM pads the last block with 0x1A; YMODEM's length trims it.
  // (Both block sizes end at 2176 here: 2048 plus one 128-byte tail.)
  std::string expected = IsBatch(c.kind) ? content : Padded(content, 128);
  EXPECT_EQ(rx.files()[0], expected);
  EXPECT_EQ(fx.engine->ProtocolType(), c.protocolType);
  EXPECT_EQ(fx.engine->CheckType(), c.checkType);

  std::vector<size_t> sizes;
  for (const Frame& f : rx.frames())
    if (f.kind == Frame::kBlock && f.number != 0) sizes.push_back(f.size);
  EXPECT_EQ(sizes, c.blockSizes);
  if (IsBatch(c.kind)) {
    EXPECT_TRUE(rx.batchEnded());
    EXPECT_EQ(fx.nextCalls, 2);
  }
  EXPECT_EQ(fx.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent}));
  EXPECT_EQ(fx.bytesAtEvent.back(), 2100);
  EXPECT_EQ(fx.starts, 1);
  EXPECT_EQ(fx.ends, 1);
  EXPECT_GE(fx.updates, static_cast<int>(sizes.size()));
  EXPECT_EQ(fx.engine->TotalErrors(), 0);
}

const std::vector<size_t> k128Blocks(17, 128);
const std::vector<size_t> k1KBlocks = {1024, 1024, 128};

INSTANTIATE_TEST_SUITE_P(
    Requests, XymodemModeTest,
    ::testing::Values(ModeCase{"XmodemNakChecksum", Kind::kXmodem, kNak, ProtocolKind::kXmodem,
                               CheckKind::kSum, k128Blocks},
                      ModeCase{"XmodemCrc", Kind::kXmodem, kWantCrc, ProtocolKind::kXmodemCrc,
                               CheckKind::kCrc16, k128Blocks},
                      ModeCase{"Xmodem1KCrc", Kind::kXmodem1K, kWantCrc, ProtocolKind::kXmodem1K,
                               CheckKind::kCrc16, k1KBlocks},
                      // Never a CRC unless asked for: 1K blocks with the checksum.
                      ModeCase{"Xmodem1KNak", Kind::kXmodem1K, kNak, ProtocolKind::kXmodem1K,
                               CheckKind::kSum, k1KBlocks},
                      ModeCase{"Xmodem1KG", Kind::kXmodem1KG, kWantG, ProtocolKind::kXmodem1KG,
                               CheckKind::kCrc16, k1KBlocks},
                      // A G engine whose receiver asks for C waits for each ACK.
                      ModeCase{"Xmodem1KGAskedC", Kind::kXmodem1KG, kWantCrc,
                               ProtocolKind::kXmodem1K, CheckKind::kCrc16, k1KBlocks},
                      ModeCase{"YmodemCrc", Kind::kYmodem, kWantCrc, ProtocolKind::kYmodem,
                               CheckKind::kCrc16, k1KBlocks},
                      ModeCase{"YmodemNak", Kind::kYmodem, kNak, ProtocolKind::kYmodem,
                               CheckKind::kSum, k1KBlocks},
                      ModeCase{"YmodemG", Kind::kYmodemG, kWantG, ProtocolKind::kYmodemG,
                               CheckKind::kCrc16, k1KBlocks}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(XymodemBlocksTest, OneKTailChoosesTheSmallBlockOnlyWhenItFits) {
  struct Case {
    size_t size;
    std::vector<size_t> blocks;
  };
  const Case cases[] = {
      {0, {}},        {1, {128}},          {128, {128}},        {129, {1024}},       {1023, {1024}},
      {1024, {1024}}, {1025, {1024, 128}}, {1152, {1024, 128}}, {1153, {1024, 1024}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Fixture fx(Kind::kXmodem1K);
    ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false);
    fx.Send({Pattern(c.size)});
    EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
    std::vector<size_t> sizes;
    for (const Frame& f : rx.frames())
      if (f.kind == Frame::kBlock) sizes.push_back(f.size);
    EXPECT_EQ(sizes, c.blocks);
    ASSERT_EQ(rx.files().size(), 1u);
    EXPECT_EQ(rx.files()[0].substr(0, c.size), Pattern(c.size));
    EXPECT_EQ(rx.files()[0].find_first_not_of(kCpmEof, c.size), std::string::npos);
  }
}

TEST(XymodemBlocksTest, BlockNumbersWrapAfter255) {
  Fixture fx(Kind::kXmodem);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false);
  const std::string content = Pattern(300 * 128 + 5);
  fx.Send({content});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  EXPECT_EQ(rx.faults(), 0);
  ASSERT_EQ(rx.files().size(), 1u);
  EXPECT_EQ(rx.files()[0], Padded(content, 128));
  EXPECT_EQ(rx.Count(Frame::kBlock, 0), 1);  // block 256
}

// ---------------------------------------------------------------------------
// Retries, limits, cancels and timeouts.

// Counts the frames of each number as they arrive, for answers that change.
struct Counter {
  std::map<int, int> seen;
  int eots = 0;
  int Next(const Frame& f) { return f.kind == Frame::kEot ? ++eots : ++seen[f.number]; }
};

bool EndsWithCancel(const std::string& out) {
  return out.size() >= kCancelSequence.size() &&
         out.compare(out.size() - kCancelSequence.size(), kCancelSequence.size(),
                     kCancelSequence) == 0;
}

TEST(XymodemErrorTest, NakedBlocksAreSentAgainAndCounted) {
  Fixture fx(Kind::kXmodem1K);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false);
  Counter n;
  std::vector<int> blockErrorsSeen;
  rx.answer = [&](const Frame& f) {
    blockErrorsSeen.push_back(fx.engine->BlockErrors());
    if (f.kind == Frame::kBlock && f.number == 2 && n.Next(f) <= 3) return std::string(1, kNak);
    return rx.DefaultAnswer(f);
  };
  const std::string content = Pattern(3000);
  fx.Send({content});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  EXPECT_EQ(rx.Count(Frame::kBlock, 2), 4);
  EXPECT_EQ(fx.engine->TotalErrors(), 3);
  EXPECT_EQ(rx.files().at(0).substr(0, 3000), content);
  // BlockErrors is the current block's count: 0, 1, 2, 3 for block 2's
  // four sendings, and 0 again for block 3.
  EXPECT_EQ(blockErrorsSeen, (std::vector<int>{0, 0, 1, 2, 3, 0, 0}));
}

struct FailCase {
  const char* name;
  Kind kind;
  char request;
  // The receiver's answer; empty std::function means the default.
  std::function<std::string(const Frame&, Counter&, ScriptedReceiver&)> answer;
  KitCode status;
  bool cancelSent;       // the sender's CAN sequence ends the output
  int blockTwoSendings;  // -1: not checked
  int64_t minMs, maxMs;  // fake time the transfer took
};

class XymodemFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(XymodemFailTest, EndsWithStatusAndLogSix) {
  const FailCase& c = GetParam();
  Fixture fx(c.kind);
  ScriptedReceiver rx(fx.port, fx.clock, c.request, IsBatch(c.kind));
  Counter counter;
  if (c.answer) rx.answer = [&](const Frame& f) { return c.answer(f, counter, rx); };
  fx.Send({Pattern(5000)});

  EXPECT_EQ(fx.engine->Status(), c.status) << ErrorText(fx.engine->Status());
  ASSERT_FALSE(fx.events.empty());
  EXPECT_EQ(fx.events.back(), LogEvent::kFileFailed);
  EXPECT_EQ(fx.ends, 1);
  EXPECT_EQ(EndsWithCancel(fx.port.Output()), c.cancelSent);
  if (c.blockTwoSendings >= 0) {
    EXPECT_EQ(rx.Count(Frame::kBlock, 2), c.blockTwoSendings);
  }
  EXPECT_GE(fx.endMs - fx.startMs, c.minMs);
  EXPECT_LE(fx.endMs - fx.startMs, c.maxMs);
}

std::string Nak() {
  return std::string(1, kNak);
}
std::string Can2() {
  return std::string(2, kCan);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, XymodemFailTest,
    ::testing::Values(FailCase{"AlwaysNak", Kind::kXmodem1K, kWantCrc,
                               [](const Frame& f, Counter&, ScriptedReceiver& rx) {
                                 return f.number == 2 ? Nak() : rx.DefaultAnswer(f);
                               },
                               KitCode::kTooManyErrors, true, 1 + kMaxRetries, 0, 1000},
                      FailCase{"SilentAfterBlockOne", Kind::kXmodem1K, kWantCrc,
                               [](const Frame& f, Counter&, ScriptedReceiver& rx) {
                                 return f.number == 1 ? rx.DefaultAnswer(f) : std::string();
                               },
                               KitCode::kTooManyErrors, true, 1 + kMaxRetries, 11 * kReplyWaitMs,
                               11 * kReplyWaitMs + 1000},
                      FailCase{"ReceiverCancels", Kind::kXmodem1K, kWantCrc,
                               [](const Frame& f, Counter&, ScriptedReceiver& rx) {
                                 return f.number == 2 ? Can2() : rx.DefaultAnswer(f);
                               },
                               KitCode::kCancelledByReceiver, false, 1, 0, 1000},
                      FailCase{"EotNeverAcked", Kind::kXmodem, kNak,
                               [](const Frame& f, Counter&, ScriptedReceiver& rx) {
                                 return f.kind == Frame::kEot ? Nak() : rx.DefaultAnswer(f);
                               },
                               KitCode::kTooManyErrors, true, -1, 0, 1000},
                      FailCase{"ReceiverCancelsG", Kind::kXmodem1KG, kWantG,
                               [](const Frame& f, Counter&, ScriptedReceiver&) {
                                 return f.number == 2 ? std::string(1, kCan) : std::string();
                               },
                               KitCode::kCancelledByReceiver, false, 1, 0, 1000},
                      FailCase{"YmodemHeaderNeverAcked", Kind::kYmodem, kWantCrc,
                               [](const Frame& f, Counter&, ScriptedReceiver& rx) {
                                 return f.number == 0 ? Nak() : rx.DefaultAnswer(f);
                               },
                               KitCode::kTooManyErrors, true, 0, 0, 1000},
                      FailCase{"YmodemNoDataRequest", Kind::kYmodem, kWantCrc,
                               [](const Frame& f, Counter&, ScriptedReceiver&) {
                                 return f.number == 0 ? std::string(1, kAck) : std::string();
                               },
                               KitCode::kTimeout, true, 0, kReplyWaitMs, kReplyWaitMs + 1000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(XymodemErrorTest, EotNakedOnceIsAcceptedWithoutError) {
  Fixture fx(Kind::kXmodem);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false);
  Counter n;
  rx.answer = [&](const Frame& f) {
    if (f.kind == Frame::kEot && n.Next(f) == 1) return Nak();
    return rx.DefaultAnswer(f);
  };
  fx.Send({Pattern(200)});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  EXPECT_EQ(rx.Count(Frame::kEot), 2);
  EXPECT_EQ(fx.engine->TotalErrors(), 0);
  EXPECT_EQ(fx.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent}));
}

TEST(XymodemErrorTest, LoneCanIsNoiseButCanCanCancels) {
  Fixture fx(Kind::kXmodem);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false);
  rx.answer = [&](const Frame& f) {
    if (f.number == 1) return std::string{kCan, kAck};
    return rx.DefaultAnswer(f);
  };
  fx.Send({Pattern(500)});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  EXPECT_EQ(rx.files().at(0).substr(0, 500), Pattern(500));
}

TEST(XymodemErrorTest, NoReceiverTimesOutAfterTheLongWaitWithoutSleeping) {
  Fixture fx(Kind::kXmodem);
  fx.port.onWrite = nullptr;  // nobody there
  std::string path = fx.files.Add("f.bin", Pattern(100));
  fx.SendPaths({path});
  EXPECT_EQ(fx.engine->Status(), KitCode::kTimeout);
  EXPECT_GE(fx.endMs - fx.startMs, kStartWaitMs);
  EXPECT_LE(fx.endMs - fx.startMs, kStartWaitMs + 1000);
  EXPECT_EQ(fx.events, (std::vector<LogEvent>{LogEvent::kFileFailed}));
  EXPECT_EQ(fx.port.Output(), kCancelSequence);
  EXPECT_EQ(fx.starts, 1);
  EXPECT_EQ(fx.ends, 1);
  // The window is kept up to date while the sender waits.
  EXPECT_GE(fx.updates, static_cast<int>(kStartWaitMs / kPollMs) - 1);
}

TEST(XymodemErrorTest, HangUpMidFileIsLineGone) {
  Fixture fx(Kind::kXmodem1KG);
  ScriptedReceiver rx(fx.port, fx.clock, kWantG, false);
  rx.answer = [&](const Frame& f) {
    if (f.number == 3) fx.port.HangUp();
    return std::string();
  };
  fx.Send({Pattern(10000)});
  EXPECT_EQ(fx.engine->Status(), KitCode::kLineGone);
  EXPECT_EQ(fx.events.back(), LogEvent::kFileFailed);
  EXPECT_EQ(rx.Count(Frame::kBlock), 3);
  EXPECT_FALSE(EndsWithCancel(fx.port.Output()));
}

// lrzsz's rx resets its terminal as it exits, which can destroy its ACK of
// the EOT; the line then goes (a relay closes) or stays open (a terminal
// program took the line back). Every block was acknowledged, so the file
// counts as sent once the receiver is plainly gone: the line went, or two
// EOTs met total silence. A receiver still talking, however badly, is
// there; and in G mode the lost ACK is the only confirmation there is.
TEST(XymodemErrorTest, AReceiverGoneAfterTheEotHasTheFileOnlyWhenBlocksWereAcked) {
  enum class After { kHangUp, kSilence, kNoise };
  struct Case {
    char request;
    After after;
    KitCode status;
    int eots;
    int64_t maxMs;
  };
  const int64_t window = kReplyWaitMs + 1000;
  for (const Case& c : {
           Case{kWantCrc, After::kHangUp, KitCode::kOk, 1, 1000},
           Case{kWantG, After::kHangUp, KitCode::kLineGone, 1, 1000},
           Case{kWantCrc, After::kSilence, KitCode::kOk, kSilentEotsForGone, 2 * window},
           Case{kWantG, After::kSilence, KitCode::kTooManyErrors, 1 + kMaxRetries,
                (1 + kMaxRetries) * window},
           Case{kWantCrc, After::kNoise, KitCode::kTooManyErrors, 1 + kMaxRetries,
                (1 + kMaxRetries) * window},
       }) {
    SCOPED_TRACE(std::string(1, c.request) + " " + std::to_string(static_cast<int>(c.after)));
    Fixture fx(c.request == kWantG ? Kind::kXmodem1KG : Kind::kXmodem1K);
    ScriptedReceiver rx(fx.port, fx.clock, c.request, false);
    rx.answer = [&](const Frame& f) {
      if (f.kind != Frame::kEot) return rx.DefaultAnswer(f);
      if (c.after == After::kHangUp) fx.port.HangUp(fx.clock.MonotonicMs() + 50);
      return c.after == After::kNoise ? std::string("?") : std::string();
    };
    fx.Send({Pattern(3000)});
    EXPECT_EQ(fx.engine->Status(), c.status) << ErrorText(fx.engine->Status());
    EXPECT_EQ(fx.events.back(),
              c.status == KitCode::kOk ? LogEvent::kFileSent : LogEvent::kFileFailed);
    EXPECT_EQ(rx.Count(Frame::kEot), c.eots);
    EXPECT_LE(fx.endMs - fx.startMs, c.maxMs);
  }
}

// On a terminal the receiver gets a moment after each answer to throw its
// input away (lrzsz does, just after sending it) before the next block
// arrives; on any other line the next block follows at once.
// A healthy receiver gets each block the moment its answer comes, on every
// line. Once a block goes unanswered into the receiver's timeout, or is
// refused right after an answer (a receiver that threw it away while
// flushing its input), every later answer of that session is followed by
// the settle pause, and the next session starts without it again.
TEST(XymodemSettleTest, ThePauseComesOnlyAfterTheReceiverShowsTheRace) {
  struct Case {
    const char* name;
    std::string trouble;  // the answer to block 2's first sending; none for silence
    bool troubled;
  } cases[] = {{"Clean", "", false}, {"Unanswered", "", true}, {"NakAfterAck", "\x15", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx(Kind::kXmodem1K);
    const int64_t requestAt = fx.clock.MonotonicMs() + 500;
    ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false, requestAt);
    rx.replyDelayMs = 20;
    bool troubleGiven = false;
    rx.answer = [&](const Frame& f) {
      if (c.troubled && f.number == 2 && !std::exchange(troubleGiven, true)) return c.trouble;
      return rx.DefaultAnswer(f);
    };
    fx.Send({Pattern(5000)});
    EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
    const auto& frames = rx.frames();
    // Five blocks and the EOT, and block 2 once more after the trouble.
    ASSERT_EQ(frames.size(), c.troubled ? 7u : 6u);
    EXPECT_EQ(frames[0].atMs, requestAt);
    EXPECT_EQ(frames[1].atMs, frames[0].atMs + rx.replyDelayMs);
    const int64_t settle = c.troubled ? kSettleMs : 0;
    for (size_t i = 3; i < frames.size(); ++i)
      EXPECT_EQ(frames[i].atMs, frames[i - 1].atMs + rx.replyDelayMs + settle) << i;
    if (c.troubled) {
      EXPECT_EQ(frames[2].number, 2);  // sent again: after the NAK, or the sender's own wait
      int64_t again = c.trouble.empty() ? kReplyWaitMs : rx.replyDelayMs + kSettleMs;
      EXPECT_GE(frames[2].atMs - frames[1].atMs, again);
      EXPECT_LE(frames[2].atMs - frames[1].atMs, again + 1000);
    }

    // The next session on the same engine starts without the pause.
    ScriptedReceiver next(fx.port, fx.clock, kWantCrc, false);
    next.replyDelayMs = 20;
    fx.Send({Pattern(3000)});
    EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
    ASSERT_EQ(next.frames().size(), 4u);
    for (size_t i = 1; i < next.frames().size(); ++i)
      EXPECT_EQ(next.frames()[i].atMs, next.frames()[i - 1].atMs + next.replyDelayMs) << i;
  }
}

// Each block refused again while the pause is taken doubles the pause, up
// to its ceiling: a receiver held longer than a millisecond between its
// answer and its flush (a loaded machine) stops losing blocks.
TEST(XymodemSettleTest, EachLossInSpiteOfThePauseDoublesItUpToItsCeiling) {
  struct Case {
    int refusals;  // blocks 2, 3, ... refused once each
    int64_t pause;
  } cases[] = {{1, kSettleMs}, {2, 2 * kSettleMs}, {3, 4 * kSettleMs}, {6, kMaxSettleMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    Fixture fx(Kind::kXmodem1K);
    ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false);
    rx.replyDelayMs = 20;
    std::set<int> refused;
    rx.answer = [&](const Frame& f) {
      if (f.kind == Frame::kBlock && f.number >= 2 && f.number < 2 + c.refusals &&
          refused.insert(f.number).second)
        return std::string("\x15");
      return rx.DefaultAnswer(f);
    };
    fx.Send({Pattern(1024 * 9)});
    EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
    const auto& frames = rx.frames();
    ASSERT_EQ(frames.size(), 9u + 1 + static_cast<size_t>(c.refusals));
    // The last block and the EOT each follow an answer by the grown pause.
    for (size_t i = frames.size() - 2; i < frames.size(); ++i)
      EXPECT_EQ(frames[i].atMs, frames[i - 1].atMs + rx.replyDelayMs + c.pause) << i;
  }
}

// The end of a batch waits a longer pause after its request in every
// session: a receiver that loses it is not asked again before the sender
// leaves, and would read the door's next text as a header.
TEST(XymodemSettleTest, TheEndOfABatchWaitsALongerPauseInEverySession) {
  Fixture fx(Kind::kYmodem);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, true);
  rx.replyDelayMs = 20;
  fx.Send({Pattern(3000)});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  const auto& frames = rx.frames();
  // The header, three blocks, the EOT and the end of the batch.
  ASSERT_EQ(frames.size(), 6u);
  for (size_t i = 2; i < 5; ++i)
    EXPECT_EQ(frames[i].atMs, frames[i - 1].atMs + rx.replyDelayMs) << i;
  ASSERT_EQ(frames[5].number, 0);
  EXPECT_EQ(frames[5].data[0], '\0');
  EXPECT_EQ(frames[5].atMs, frames[4].atMs + rx.replyDelayMs + kBatchEndSettleMs);
}

// A G receiver that floods the line with noise: each look between blocks
// reads 4 KiB of it at most, so the stream goes on, and none of it is kept.
TEST(XymodemErrorTest, NoiseFloodingTheBackChannelDoesNotHoldTheStream) {
  Fixture fx(Kind::kXmodem1KG);
  ScriptedReceiver rx(fx.port, fx.clock, kWantG, false);
  const size_t noise = 1 << 20;
  std::vector<size_t> left;  // unread input as each block goes out
  rx.answer = [&](const Frame& f) {
    if (f.kind == Frame::kBlock && f.number == 1) fx.port.Feed(std::string(noise, 'x'));
    if (f.kind == Frame::kBlock) left.push_back(fx.port.InputWaiting());
    return rx.DefaultAnswer(f);
  };
  fx.Send({Pattern(8 * 1024)});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  ASSERT_EQ(left.size(), 8u);
  for (size_t i = 1; i < left.size(); ++i)
    EXPECT_GE(left[i], noise - i * kBackChannelLook) << "block " << i + 1;
}

TEST(XymodemErrorTest, ReadErrorMidFileCancelsAfterTheLastGoodBlock) {
  for (Kind kind : {Kind::kXmodem1K, Kind::kYmodem, Kind::kXmodem1KG}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Fixture fx(kind);
    ScriptedReceiver rx(fx.port, fx.clock, kind == Kind::kXmodem1KG ? kWantG : kWantCrc,
                        IsBatch(kind));
    // The file is read 64 KiB ahead: the read that reaches the damage fails
    // when the 64th block is out.
    std::string path = fx.files.Add("f.bin", Pattern(200000));
    fx.files.files[path].failAt = 100000;
    fx.SendPaths({path});
    EXPECT_EQ(fx.engine->Status(), KitCode::kFileReadError);
    EXPECT_EQ(fx.events.back(), LogEvent::kFileFailed);
    EXPECT_TRUE(EndsWithCancel(fx.port.Output()));
    EXPECT_EQ(rx.Count(Frame::kBlock, 65), 0);  // blocks 1 to 64 went out whole
    EXPECT_EQ(rx.Count(Frame::kBlock, 64), 1);
  }
}

TEST(XymodemErrorTest, XmodemFileThatCannotBeOpened) {
  Fixture fx(Kind::kXmodem);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false);
  fx.SendPaths({"missing.zip"});
  EXPECT_EQ(fx.engine->Status(), KitCode::kFileNotFound);
  EXPECT_EQ(fx.events, (std::vector<LogEvent>{LogEvent::kFileFailed}));
  EXPECT_EQ(fx.starts, 1);
  EXPECT_EQ(fx.ends, 1);
  EXPECT_EQ(fx.port.Output(), kCancelSequence);
}

// ---------------------------------------------------------------------------
// The abort hook.

struct AbortCase {
  const char* name;
  Kind kind;
  char request;
};

class XymodemAbortTest : public ::testing::TestWithParam<AbortCase> {};

// The hook says yes once only (as a key press would): the sender must
// remember it, finish the block it is handing over, and cancel.
TEST_P(XymodemAbortTest, AbortMidFileCancelsAfterACompleteBlock) {
  const AbortCase& c = GetParam();
  Fixture fx(c.kind);
  ScriptedReceiver rx(fx.port, fx.clock, c.request, IsBatch(c.kind));
  fx.port.acceptLimit = 100;  // blocks go over in pieces
  bool fired = false;
  fx.port.SetAbortHook([&] {
    if (fired || rx.dataBlocks() < 2 || fx.port.Output().size() % 1029 == 0) return false;
    fired = true;
    return true;
  });
  fx.Send({Pattern(50000)});
  EXPECT_TRUE(fired);
  EXPECT_EQ(fx.engine->Status(), KitCode::kUserAbort);
  EXPECT_EQ(fx.events.back(), LogEvent::kFileFailed);
  EXPECT_TRUE(EndsWithCancel(fx.port.Output()));
  EXPECT_EQ(rx.faults(), 0);  // the CANs came where a block would start
  EXPECT_LE(rx.dataBlocks(), 4);
  EXPECT_EQ(rx.Count(Frame::kCancel), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, XymodemAbortTest,
                         ::testing::Values(AbortCase{"Acked", Kind::kXmodem1K, kWantCrc},
                                           AbortCase{"Streaming", Kind::kYmodemG, kWantG}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(XymodemAbortTest, AbortWhileWaitingForTheReceiverIsSeenWithinAPoll) {
  Fixture fx(Kind::kYmodem);
  fx.port.onWrite = nullptr;
  const int64_t abortAt = fx.clock.MonotonicMs() + 5000;
  fx.port.SetAbortHook([&] { return fx.clock.MonotonicMs() >= abortAt; });
  fx.Send({Pattern(10)});
  EXPECT_EQ(fx.engine->Status(), KitCode::kUserAbort);
  EXPECT_LE(fx.endMs, abortAt + kPollMs);
  EXPECT_EQ(fx.events, (std::vector<LogEvent>{LogEvent::kFileFailed}));
  EXPECT_EQ(fx.port.Output(), kCancelSequence);
}

// ---------------------------------------------------------------------------
// YMODEM's batch: block 0, the end of the batch, files that are missing.

TEST(YmodemBatchTest, BlockZeroNamesEachFileAndAnEmptyOneEndsTheBatch) {
  Fixture fx(Kind::kYmodem);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, true);
  std::string a = fx.files.Add("sub/Report.ZIP", Pattern(2100, 1), 1700000000);
  std::string b = fx.files.Add("empty.txt", "");
  fx.SendPaths({a, b});

  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  ASSERT_EQ(rx.headers().size(), 2u);
  EXPECT_EQ(rx.headers()[0], "Report.ZIP\0"s + "2100 14524770400 100644");
  EXPECT_EQ(rx.headers()[1].substr(0, 12), "empty.txt\0"s + "0 ");
  ASSERT_EQ(rx.files().size(), 2u);
  EXPECT_EQ(rx.files()[0], Pattern(2100, 1));
  EXPECT_EQ(rx.files()[1], "");
  EXPECT_TRUE(rx.batchEnded());
  EXPECT_EQ(fx.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent,
                                              LogEvent::kFileStarts, LogEvent::kFileSent}));
  EXPECT_EQ(fx.nextCalls, 3);
  // Block 0 is a 128-byte block padded with NULs.
  const Frame& header = rx.frames().front();
  EXPECT_EQ(header.size, 128u);
  EXPECT_EQ(header.data.substr(rx.headers()[0].size()),
            std::string(128 - rx.headers()[0].size(), '\0'));
}

TEST(YmodemBatchTest, LongNameGetsAOneKBlockZero) {
  Fixture fx(Kind::kYmodem);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, true);
  std::string name(150, 'n');
  fx.SendPaths({fx.files.Add(name, "x")});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  ASSERT_FALSE(rx.frames().empty());
  EXPECT_EQ(rx.frames().front().size, 1024u);
  EXPECT_EQ(rx.headers().at(0).substr(0, 151), name + '\0');
}

TEST(YmodemBatchTest, MissingFinalAckDoesNotHang) {
  for (char request : {kWantCrc, kWantG}) {
    SCOPED_TRACE(request);
    Fixture fx(request == kWantG ? Kind::kYmodemG : Kind::kYmodem);
    ScriptedReceiver rx(fx.port, fx.clock, request, true);
    int64_t endSeen = -1;
    rx.answer = [&](const Frame& f) {
      if (f.number == 0 && f.data[0] == '\0') {
        endSeen = fx.clock.MonotonicMs();
        return std::string();
      }
      return rx.DefaultAnswer(f);
    };
    fx.Send({Pattern(3000)});
    EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
    EXPECT_TRUE(rx.batchEnded());
    ASSERT_GE(endSeen, 0);
    EXPECT_LE(fx.endMs - endSeen, kFinalAckWaitMs + kPollMs);
  }
}

TEST(YmodemBatchTest, FileThatCannotBeOpenedEndsTheBatchInOrder) {
  Fixture fx(Kind::kYmodem);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, true);
  std::string good = fx.files.Add("good.bin", Pattern(700));
  fx.SendPaths({good, "gone.bin", good});
  EXPECT_EQ(fx.engine->Status(), KitCode::kFileNotFound);
  EXPECT_EQ(fx.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent,
                                              LogEvent::kFileFailed}));
  EXPECT_EQ(rx.files().size(), 1u);
  EXPECT_TRUE(rx.batchEnded());
  EXPECT_FALSE(EndsWithCancel(fx.port.Output()));
}

TEST(YmodemBatchTest, EmptyQueueSendsOnlyTheEndOfTheBatch) {
  Fixture fx(Kind::kYmodem);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, true);
  fx.SendPaths({});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  EXPECT_TRUE(rx.batchEnded());
  EXPECT_TRUE(fx.events.empty());
}

// ---------------------------------------------------------------------------
// Figures for the status window.

TEST(XymodemFiguresTest, BytesTransferredCountsWhatLeftTheOutputBuffer) {
  Fixture fx(Kind::kXmodem1KG);
  ScriptedReceiver rx(fx.port, fx.clock, kWantG, false);
  fx.port.pendingOutput = 300;  // the line holds 300 bytes back all along
  fx.Send({Pattern(4096)});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  ASSERT_GE(fx.bytesSeen.size(), 4u);
  // After block 1 was handed over: 1024 data bytes, 300 still waiting.
  auto first =
      std::find_if(fx.bytesSeen.begin(), fx.bytesSeen.end(), [](int64_t b) { return b > 0; });
  ASSERT_NE(first, fx.bytesSeen.end());
  EXPECT_EQ(*first, 1024 - 300);
  for (int64_t b : fx.bytesSeen) EXPECT_LE(b, 4096);
  EXPECT_EQ(fx.engine->BytesTransferred(), 4096);
  EXPECT_EQ(fx.engine->FileSize(), 4096);
}

TEST(XymodemFiguresTest, ElapsedTicksRunFromTheFilesStart) {
  Fixture fx(Kind::kXmodem1K);
  const int64_t startAt = fx.clock.MonotonicMs() + 30000;  // the caller is slow to start
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false, startAt);
  rx.replyDelayMs = 1000;
  fx.Send({Pattern(3 * 1024)});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  // Three blocks and the EOT, a second each: 4 s are 72.8 ticks.
  ASSERT_EQ(fx.ticksAtEvent.size(), 2u);
  EXPECT_EQ(fx.ticksAtEvent[0], 0);
  EXPECT_GE(fx.ticksAtEvent[1], 72);
  EXPECT_LE(fx.ticksAtEvent[1], 73);
  EXPECT_EQ(fx.engine->ElapsedTicks(), fx.ticksAtEvent[1]);
}

TEST(XymodemFiguresTest, SlowLineStretchesTheReplyWait) {
  // At 300 bps a 1K block needs 34 s on the line: no retry while it goes.
  Fixture fx(Kind::kXmodem1K);
  fx.engine->SetLineRate(300);
  ScriptedReceiver rx(fx.port, fx.clock, kWantCrc, false);
  rx.replyDelayMs = 30000;
  fx.Send({Pattern(2048)});
  EXPECT_EQ(fx.engine->Status(), KitCode::kOk);
  EXPECT_EQ(rx.Count(Frame::kBlock, 1), 1);
  EXPECT_EQ(rx.Count(Frame::kBlock, 2), 1);
}

}  // namespace
}  // namespace tarnell
