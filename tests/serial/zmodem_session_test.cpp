// The ZMODEM sender against a scripted receiver on a fake port and clock:
// the session's shape, capability negotiation, and every answer a receiver
// may give, including the unpleasant ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serial/fake_port.h"
#include "serial/kit_status.h"
#include "serial/memory_files.h"
#include "serial/transfer_engine.h"
#include "support/fake_clock.h"
#include "tests/serial/zmodem_fake_receiver.h"

namespace tarnell {
namespace {

using ztest::FakeReceiver;
using ztest::ReceiverScript;

std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    s[i] = static_cast<char>(i < 256 ? i : seed >> 16);  // every byte value first
  }
  return s;
}

// Compares without printing megabytes when they differ.
::testing::AssertionResult Same(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

class ZmodemSessionTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakePort port{clock};
  MemoryFiles files;
  std::vector<LogEvent> events;
  int starting = 0, ending = 0, updates = 0;
  std::unique_ptr<TransferEngine> engine;

  std::string File(const std::string& name, const std::string& bytes) {
    return files.Add(name, bytes);
  }

  void Run(std::vector<std::string> paths, int64_t lineRate = 0, bool recovery = false) {
    engine = ZmodemInit(port, clock, files);
    ASSERT_TRUE(engine);
    engine->SetLogHook([this](TransferEngine&, LogEvent e) { events.push_back(e); });
    engine->SetStatusHook([this](TransferEngine&, bool s, bool e) {
      starting += s;
      ending += e;
      updates += !s && !e;
    });
    engine->SetLineRate(lineRate);
    engine->ZmodemSetRecovery(recovery);
    engine->ZmodemSetWindow(window);
    size_t next = 0;
    engine->SetNextFileHook([paths, next](TransferEngine&, std::string& name) mutable {
      if (next >= paths.size()) return false;
      name = paths[next++];
      return true;
    });
    int64_t before = clock.MonotonicMs();
    engine->Transmit();
    elapsedMs = clock.MonotonicMs() - before;
    EXPECT_EQ(starting, 1);
    EXPECT_EQ(ending, 1);
  }
  int64_t elapsedMs = 0;
  int64_t window = 0;  // the sysop's ZMODEM window for Run()
};

TEST_F(ZmodemSessionTest, BatchArrivesWithCrc32AndTheSessionEndsInOrder) {
  std::string a = Pattern(2500), b;
  ReceiverScript script;
  FakeReceiver rx(port, clock, script);
  Run({File("sub/Alpha.BIN", a), File("empty", b)});
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  EXPECT_EQ(engine->ProtocolType(), ProtocolKind::kZmodem);
  EXPECT_EQ(engine->CheckType(), CheckKind::kCrc32);
  EXPECT_EQ(events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent,
                                           LogEvent::kFileStarts, LogEvent::kFileSent}));
  ASSERT_EQ(rx.files.size(), 2u);
  EXPECT_TRUE(Same(rx.files[0].data, a));
  EXPECT_TRUE(rx.files[0].complete);
  EXPECT_EQ(rx.files[1].data, "");
  EXPECT_TRUE(rx.files[1].complete);
  EXPECT_TRUE(rx.problems.empty()) << rx.problems.front();
  // Name without its directory and case kept; length decimal, then mtime
  // and mode in octal.
  std::string info = rx.files[0].info;
  ASSERT_EQ(info.substr(0, 10), std::string("Alpha.BIN\0", 10));
  EXPECT_EQ(info.back(), '\0');
  EXPECT_NE(info.find("2500 "), std::string::npos);
  EXPECT_NE(info.find(" 100644 0"), std::string::npos);
  // The wake-up is "rz" CR and a hex ZRQINIT with CR LF XON.
  EXPECT_EQ(port.Output().substr(0, 24), std::string("rz\r**\x18"
                                                     "B00000000000000\r\n\x11",
                                                     24));
  // Binary headers carry CRC-32; the session ends with a hex ZFIN (no XON)
  // and, after the receiver's ZFIN, "OO".
  for (auto& h : rx.headers) {
    if (h.type == ztest::kZfile || h.type == ztest::kZdata || h.type == ztest::kZeof) {
      EXPECT_EQ(h.format, 'C');
    }
  }
  ASSERT_GE(rx.headers.size(), 1u);
  EXPECT_EQ(rx.headers.back().type, ztest::kZfin);
  EXPECT_EQ(rx.headers.back().format, 'B');
  EXPECT_TRUE(rx.sawOO);
  EXPECT_EQ(port.Output().substr(port.Output().size() - 4), "\r\nOO");
  // Data: 1024-byte subpackets streamed with ZCRCG, ZCRCE at the end.
  ASSERT_EQ(rx.ends.size(), 4u);
  EXPECT_EQ(rx.ends[0], std::make_pair('i', 1024u));
  EXPECT_EQ(rx.ends[2], std::make_pair('h', 2500u));
  EXPECT_EQ(rx.ends[3], std::make_pair('h', 0u));
}

TEST_F(ZmodemSessionTest, Crc16WhenTheReceiverLacksCrc32AndEscapesControlsWhenAsked) {
  std::string a = Pattern(3000);
  ReceiverScript script;
  script.flags = 0x01 | 0x40;  // CANFDX | ESCCTL, no CANFC32
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)});
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  EXPECT_EQ(engine->CheckType(), CheckKind::kCrc16);
  ASSERT_EQ(rx.files.size(), 1u);
  EXPECT_TRUE(Same(rx.files[0].data, a));
  EXPECT_TRUE(rx.problems.empty()) << rx.problems.front();
  EXPECT_FALSE(rx.controlInData);
  for (auto& h : rx.headers) {
    if (h.type == ztest::kZdata) {
      EXPECT_EQ(h.format, 'A');
    }
  }
}

TEST_F(ZmodemSessionTest, ChallengeIsEchoedAndZcrcIsAnswered) {
  std::string a = Pattern(5000);
  ReceiverScript script;
  script.challenge = 0x12345678;
  script.requestCrc = true;
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)});
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  ASSERT_EQ(rx.acks.size(), 1u);
  EXPECT_EQ(rx.acks[0], 0x12345678u);
  ASSERT_EQ(rx.crcReplies.size(), 1u);
  EXPECT_EQ(rx.crcReplies[0], ~ztest::BitCrc32(a));
  EXPECT_TRUE(Same(rx.files[0].data, a));
}

TEST_F(ZmodemSessionTest, ZrposRewindsClosesTheFrameAndResynchronises) {
  std::string a = Pattern(20000);
  ReceiverScript script;
  script.rposAt = 6000;
  script.rposTo = 3072;
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)});
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  EXPECT_TRUE(Same(rx.files[0].data, a));
  EXPECT_GE(engine->TotalErrors(), 1);
  // After the rewind: a ZDATA at 3072 whose first subpacket asks for a ZACK.
  bool found = false;
  for (size_t i = 0; i < rx.headers.size(); ++i)
    if (rx.headers[i].type == ztest::kZdata && rx.headers[i].pos == 3072) found = true;
  EXPECT_TRUE(found);
  size_t k = rx.ends.size();
  while (k > 0 && rx.ends[k - 1].second != 4096) --k;
  ASSERT_GT(k, 0u);
  EXPECT_EQ(rx.ends[k - 1].first, 'k');
  // The empty ZCRCE that closed the old frame was ignored by the receiver,
  // which waited for the new header, as rz does.
  EXPECT_TRUE(rx.problems.empty()) << rx.problems.front();
}

TEST_F(ZmodemSessionTest, ZrinitAfterZeofCompletesTheFileEvenAfterALateRewind) {
  std::string a = Pattern(5000);
  ReceiverScript script;
  script.staleRposAtEof = true;
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)});
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  EXPECT_EQ(events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent}));
  EXPECT_TRUE(Same(rx.files[0].data, a));
}

TEST_F(ZmodemSessionTest, ResumeAsksForCrashRecoveryAndSendsOnlyTheRest) {
  std::string a = Pattern(10000);
  ReceiverScript script;
  script.resumeAt = 4096;
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)}, 0, true);
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  ASSERT_EQ(rx.files.size(), 1u);
  EXPECT_TRUE(Same(rx.files[0].data.substr(4096), a.substr(4096)));
  bool zfileResume = false;
  for (auto& h : rx.headers)
    if (h.type == ztest::kZfile) zfileResume = (h.pos >> 24) == 3;  // ZF0 = ZCRESUM
  EXPECT_TRUE(zfileResume);
  EXPECT_EQ(rx.ends.front().second, 5120u);
}

TEST_F(ZmodemSessionTest, SkippedFileIsLoggedAndTheBatchGoesOn) {
  std::string a = Pattern(3000), b = Pattern(1500, 7);
  ReceiverScript script;
  script.skipFiles = {0};
  FakeReceiver rx(port, clock, script);
  Run({File("a", a), File("b", b)});
  EXPECT_EQ(events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSkipped,
                                           LogEvent::kFileStarts, LogEvent::kFileSent}));
  ASSERT_EQ(rx.files.size(), 2u);
  EXPECT_TRUE(Same(rx.files[1].data, b));
  EXPECT_EQ(engine->Status(), KitCode::kFileSkipped);
  EXPECT_TRUE(rx.sawOO);
}

TEST_F(ZmodemSessionTest, SecondZrinitDoesNotMakeTheReceiverSeeTheFileTwice) {
  std::string a = Pattern(2000);
  ReceiverScript script;
  script.doubleZrinit = true;
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)});
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  int zfiles = 0;
  for (auto& h : rx.headers) zfiles += h.type == ztest::kZfile;
  EXPECT_EQ(zfiles, 1);
  EXPECT_TRUE(Same(rx.files.back().data, a));
}

TEST_F(ZmodemSessionTest, ZnakOnTheFileHeaderResendsIt) {
  std::string a = Pattern(100);
  ReceiverScript script;
  script.nakFile = 2;
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)});
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  int zfiles = 0;
  for (auto& h : rx.headers) zfiles += h.type == ztest::kZfile;
  EXPECT_EQ(zfiles, 3);
  EXPECT_TRUE(Same(rx.files.back().data, a));
}

// Endings the receiver chooses: each fails the file with its own status,
// logs event 6 once, and returns promptly.
struct Refusal {
  const char* name;
  void (*set)(ReceiverScript&);
  KitCode status;
  bool expectFin;  // the sender closes the session with ZFIN
};

class ZmodemRefusalTest : public ZmodemSessionTest,
                          public ::testing::WithParamInterface<Refusal> {};

TEST_P(ZmodemRefusalTest, FailsTheFileCleanly) {
  ReceiverScript script;
  GetParam().set(script);
  FakeReceiver rx(port, clock, script);
  Run({File("a", Pattern(50000)), File("b", "never sent")});
  EXPECT_EQ(engine->Status(), GetParam().status);
  EXPECT_EQ(events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileFailed}));
  bool fin = false;
  for (auto& h : rx.headers) fin |= h.type == ztest::kZfin;
  EXPECT_EQ(fin, GetParam().expectFin);
  EXPECT_EQ(rx.files.size(), 1u);
  EXPECT_LT(elapsedMs, 30000);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ZmodemRefusalTest,
    ::testing::Values(Refusal{"Zabort", [](ReceiverScript& s) { s.abortOnFile = true; },
                              KitCode::kCancelledByReceiver, true},
                      Refusal{"ZferrMidFile", [](ReceiverScript& s) { s.ferrAt = 8000; },
                              KitCode::kReceiverFileError, true},
                      Refusal{"CanMidFile", [](ReceiverScript& s) { s.cancelAt = 8000; },
                              KitCode::kCancelledByReceiver, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ZmodemSessionTest, ReadErrorMidFileCancelsAndFailsTheFile) {
  ReceiverScript script;
  FakeReceiver rx(port, clock, script);
  std::string a = File("a", Pattern(200000));
  files.files[a].failAt = 70000;
  Run({a, File("b", "never sent")});
  EXPECT_EQ(engine->Status(), KitCode::kFileReadError);
  EXPECT_EQ(events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileFailed}));
  EXPECT_EQ(rx.files.size(), 1u);
  EXPECT_LE(rx.Received(), 70000);
  EXPECT_TRUE(port.Output().ends_with(kCancelSequence));
}

// A receiver that floods the line with answers while our output cannot
// leave: once the sender waits for the line it takes a few dozen of them
// and leaves the rest in the line, and it gives up when its output has not
// moved for a minute.
TEST_F(ZmodemSessionTest, AnswersFloodingABlockedLineAreNotHoarded) {
  ReceiverScript script;
  FakeReceiver rx(port, clock, script);
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += ztest::HexHeader(ztest::kZack, 0);
  rx.onData = [&](FakeReceiver& r) {
    if (port.full || r.Received() < 4096) return;
    port.full = true;
    port.pendingOutput = 1 << 20;
    port.Feed(flood);
  };
  std::vector<size_t> left;  // unread input at each look while the line is full
  port.SetAbortHook([&] {
    if (port.full) left.push_back(port.InputWaiting());
    return false;
  });
  Run({File("a", Pattern(400000))});
  EXPECT_EQ(engine->Status(), KitCode::kTimeout);
  ASSERT_GT(left.size(), 100u);  // a look every 100 ms of the minute
  EXPECT_GT(left.back(), flood.size() / 2);
  EXPECT_EQ(left.back(), left[left.size() / 4]);  // nothing more read while waiting
}

TEST_F(ZmodemSessionTest, AbortHookCancelsMidFile) {
  ReceiverScript script;
  FakeReceiver rx(port, clock, script);
  port.SetAbortHook([&] { return rx.Received() > 20000; });
  Run({File("a", Pattern(200000))});
  EXPECT_EQ(engine->Status(), KitCode::kUserAbort);
  EXPECT_EQ(events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileFailed}));
  std::string cancel = std::string(8, '\x18') + std::string(10, '\b');
  EXPECT_EQ(port.Output().substr(port.Output().size() - cancel.size()), cancel);
  EXPECT_LT(rx.Received(), 200000);
}

TEST_F(ZmodemSessionTest, NoReceiverTimesOutAfterAboutAMinute) {
  ReceiverScript script;
  script.answerZrqinit = false;
  FakeReceiver rx(port, clock, script);
  Run({File("a", "x")});
  EXPECT_EQ(engine->Status(), KitCode::kTimeout);
  EXPECT_TRUE(events.empty());
  EXPECT_GE(elapsedMs, 55000);
  EXPECT_LE(elapsedMs, 70000);
  int zrqinits = 0;
  for (auto& h : rx.headers) zrqinits += h.type == ztest::kZrqinit;
  EXPECT_GE(zrqinits, 5);
  EXPECT_TRUE(rx.sawCancel);
}

TEST_F(ZmodemSessionTest, SilentReceiverAfterTheFileHeaderUsesUpTheRetries) {
  ReceiverScript script;
  script.silentAfterFile = true;
  FakeReceiver rx(port, clock, script);
  Run({File("a", "x")});
  EXPECT_EQ(engine->Status(), KitCode::kTimeout);
  EXPECT_EQ(events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileFailed}));
  EXPECT_EQ(rx.files.size(), 11u);  // the first ZFILE and ten retries
  EXPECT_LE(elapsedMs, 11 * 10000 + 5000);
}

TEST_F(ZmodemSessionTest, MissingLastZfinDoesNotHangOrFail) {
  ReceiverScript script;
  script.answerZfin = false;
  FakeReceiver rx(port, clock, script);
  Run({File("a", Pattern(100))});
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  EXPECT_EQ(events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent}));
  EXPECT_LE(elapsedMs, 15000);
}

TEST_F(ZmodemSessionTest, BufferSizeGivesZcrcwSegmentsAndNoWindow) {
  std::string a = Pattern(9000);
  ReceiverScript script;
  script.bufferSize = 2048;
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)});
  EXPECT_TRUE(Same(rx.files[0].data, a));
  EXPECT_LE(rx.maxAhead, 2048);
  std::vector<std::pair<char, uint32_t>> want = {{'i', 1024}, {'k', 2048}, {'i', 3072},
                                                 {'k', 4096}, {'i', 5120}, {'k', 6144},
                                                 {'i', 7168}, {'k', 8192}, {'h', 9000}};
  EXPECT_EQ(rx.ends, want);
}

// A receiver without full duplex cannot speak while we send: the stream
// stops with a ZCRCW every segment (32 KB at 9600 bit/s, or the sysop's
// window) and never asks for a ZACK it could not send mid-stream.
struct Segments {
  int64_t window;
  uint32_t segment;
};
class ZmodemHalfDuplexTest : public ZmodemSessionTest,
                             public ::testing::WithParamInterface<Segments> {};

TEST_P(ZmodemHalfDuplexTest, ReceiverGetsSegmentsItCanAnswer) {
  std::string a = Pattern(70000);
  ReceiverScript script;
  script.flags = 0x20;  // CANFC32 only
  FakeReceiver rx(port, clock, script);
  window = GetParam().window;
  Run({File("a", a)}, 9600);
  EXPECT_TRUE(Same(rx.files[0].data, a));
  EXPECT_LE(rx.maxAhead, GetParam().segment);
  int stops = 0;
  for (auto& e : rx.ends) {
    EXPECT_NE(e.first, 'j');
    if (e.first == 'k') {
      ++stops;
      EXPECT_EQ(e.second % GetParam().segment, 0u);
    }
  }
  EXPECT_EQ(stops, static_cast<int>(70000 / GetParam().segment));
  EXPECT_EQ(rx.ends.back().first, 'h');
}

INSTANTIATE_TEST_SUITE_P(Windows, ZmodemHalfDuplexTest,
                         ::testing::Values(Segments{0, 32768}, Segments{8192, 8192}));

// A receiver with full duplex and no buffer size gets the file in one
// stream, without a stop or a wait for a ZACK: this one never answers a
// ZCRCQ, and a sender with a window would sit out a reply time at its end.
// Only a ZCRCQ now and then asks where the receiver is.
class ZmodemStreamTest : public ZmodemSessionTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(ZmodemStreamTest, FullDuplexReceiverGetsAStreamWithoutWindow) {
  std::string a = Pattern(400000);
  ReceiverScript script;
  script.ackZcrcq = false;
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)}, GetParam());
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  EXPECT_TRUE(Same(rx.files[0].data, a));
  ASSERT_EQ(rx.ends.size(), 391u);
  int queries = 0;
  for (size_t i = 0; i + 1 < rx.ends.size(); ++i) {
    EXPECT_TRUE(rx.ends[i].first == 'i' || rx.ends[i].first == 'j') << i;
    queries += rx.ends[i].first == 'j';
  }
  EXPECT_LE(queries, 3);  // a ZCRCQ every 128 KB at most
  EXPECT_EQ(rx.ends.back().first, 'h');
  EXPECT_LE(elapsedMs, 1000);  // nothing waited for before the ZEOF
}

INSTANTIATE_TEST_SUITE_P(Rates, ZmodemStreamTest, ::testing::Values(0, 115200));

// What the stream may have out beyond the receiver's last answer is bounded
// all the same by what it tolerates reading through as garbage after an
// error: this receiver answers no ZCRCQ at all.
TEST_F(ZmodemSessionTest, StreamStaysWithinWhatAReceiverReadsAsGarbage) {
  std::string a = Pattern(1200000);
  ReceiverScript script;
  script.ackZcrcq = false;
  FakeReceiver rx(port, clock, script);
  Run({File("a", a)});
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  EXPECT_TRUE(Same(rx.files[0].data, a));
  EXPECT_LE(rx.maxAhead, 512 * 1024 + 1024);
}

TEST_F(ZmodemSessionTest, WindowHoldsTheSenderBackUntilTheReceiverAcks) {
  // The sysop's window of 32 KB with a ZCRCQ every 8 KB. This receiver
  // never answers ZCRCQ, so the sender must stop at the window, wait, and
  // start again from what the receiver confirmed.
  std::string a = Pattern(100000);
  ReceiverScript script;
  script.ackZcrcq = false;
  FakeReceiver rx(port, clock, script);
  window = 32768;
  Run({File("a", a)}, 9600);
  EXPECT_EQ(engine->Status(), KitCode::kOk);
  EXPECT_TRUE(Same(rx.files[0].data, a));
  EXPECT_LE(rx.maxAhead, 32768 + 1024);
  int zcrcq = 0;
  for (auto& e : rx.ends) zcrcq += e.first == 'j';
  EXPECT_GE(zcrcq, 3);
}

// A port in front of the fake one that lets its output drain at a line's
// pace, as a slow modem line with deep buffers does.
class SlowLinePort final : public Port {
 public:
  SlowLinePort(FakePort& inner, FakeClock& clock, double bytesPerMs)
      : inner_(inner), clock_(clock), rate_(bytesPerMs) {}
  size_t PutString(std::string_view b) override {
    double now = static_cast<double>(clock_.MonotonicMs());
    drainEnd_ = std::max(drainEnd_, now) + static_cast<double>(b.size()) / rate_;
    return inner_.PutString(b);
  }
  size_t OutputWaiting() override {
    double left = drainEnd_ - static_cast<double>(clock_.MonotonicMs());
    return left > 0 ? static_cast<size_t>(left * rate_) + 1 : 0;
  }
  bool WaitOutput(size_t level, int64_t ms) override {
    if (OutputWaiting() > level) clock_.Advance(ms);
    return OutputWaiting() <= level;
  }
  bool CharReady() override { return inner_.CharReady(); }
  int GetChar() override { return inner_.GetChar(); }
  int ReadByte(int64_t ms) override { return inner_.ReadByte(ms); }
  void PurgeInput() override { inner_.PurgeInput(); }
  bool CarrierDetect() override { return inner_.CarrierDetect(); }
  bool CarrierSeen() const override { return inner_.CarrierSeen(); }

 private:
  FakePort& inner_;
  FakeClock& clock_;
  double rate_;
  double drainEnd_ = 0;
};

TEST_F(ZmodemSessionTest, SlowLineDrainingIsNotMistakenForASilentReceiver) {
  // 20 KB at 960 bytes a second: the receiver's last answer comes about 21
  // seconds after ZEOF was handed over, when the data has reached it.
  std::string a = Pattern(20000);
  ReceiverScript script;
  script.eofReplyDelayMs = 21000;
  FakeReceiver rx(port, clock, script);
  SlowLinePort line(port, clock, 0.96);
  auto e = ZmodemInit(line, clock, files);
  std::vector<LogEvent> log;
  e->SetLogHook([&](TransferEngine&, LogEvent ev) { log.push_back(ev); });
  bool given = false;
  std::string path = File("a", a);
  e->SetNextFileHook([&](TransferEngine&, std::string& name) {
    name = path;
    return !std::exchange(given, true);
  });
  e->Transmit();
  EXPECT_EQ(e->Status(), KitCode::kOk) << ErrorText(e->Status());
  EXPECT_EQ(log, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent}));
  int zeofs = 0;
  for (auto& h : rx.headers) zeofs += h.type == ztest::kZeof;
  EXPECT_EQ(zeofs, 1);
}

TEST_F(ZmodemSessionTest, BytesTransferredCountsOnlyWhatLeftTheOutputBuffer) {
  std::string a = Pattern(100000);
  ReceiverScript script;
  FakeReceiver rx(port, clock, script);
  port.pendingOutput = 5000;                      // wire bytes the port still holds
  std::vector<std::pair<int64_t, int64_t>> seen;  // (engine's figure, receiver's count)
  rx.onData = [&](FakeReceiver& r) {
    if (engine) seen.emplace_back(engine->BytesTransferred(), r.Received());
  };
  Run({File("a", a)});
  ASSERT_FALSE(seen.empty());
  for (auto [ours, theirs] : seen) {
    EXPECT_LE(ours, std::max<int64_t>(0, theirs - 4000));
    // The receiver sees bytes while they are being handed over, so the
    // sender's figure may lag by a batch of output.
    EXPECT_GE(ours, theirs - 24000);
  }
  EXPECT_EQ(engine->BytesTransferred(), 100000);
  EXPECT_EQ(engine->FileSize(), 100000);
}

}  // namespace
}  // namespace tarnell
