// The telnet layer on a socket whose far end may speak no telnet, on a fake
// port and a fake clock: an answer in time keeps telnet; silence makes the
// line raw after two seconds (nothing doubled, nothing read as a command)
// and the sysop is told once; a late answer is no data and turns telnet on
// again at the next transfer, never during one; a transfer started in the
// first seconds waits for the answer and keeps what the receiver sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serial/fake_port.h"
#include "serial/telnet_port.h"
#include "support/fake_clock.h"

namespace tarnell {
namespace {

using namespace telnet;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct RawFallback : ::testing::Test {
  FakeClock clock;
  FakePort* wire = nullptr;
  std::unique_ptr<TelnetPort> port;
  std::vector<std::string> notes;
  int64_t start = 0;
  // Monotonic time ms after the port was made.
  int64_t At(int64_t ms) const { return start + ms; }
  void SetUp() override {
    start = clock.MonotonicMs();
    auto inner = std::make_unique<FakePort>(clock);
    wire = inner.get();
    port = std::make_unique<TelnetPort>(std::move(inner), clock, TelnetPort::Start::kUntilSilent,
                                        [this](const std::string& t) { notes.push_back(t); });
    wire->TakeOutput();  // the opening requests
  }
  // Everything the port hands out until nothing more is waiting.
  std::string Keys() {
    std::string got;
    for (int c; (c = port->ReadByte(0)) >= 0;) got.push_back(static_cast<char>(c));
    return got;
  }
};

TEST_F(RawFallback, AnAnswerInTimeKeepsTelnetForTheWholeCall) {
  wire->Feed(B({kIac, kDo, kBinary, 'a'}), At(100));
  EXPECT_EQ(port->ReadByte(1000), 'a');
  clock.Advance(5000);
  port->PutString(B({0xFF}));
  EXPECT_EQ(wire->TakeOutput(), B({0xFF, 0xFF}));
  EXPECT_FALSE(port->Raw());
  EXPECT_TRUE(notes.empty());
}

TEST_F(RawFallback, SilenceMakesTheLineRawAndTheSysopIsToldOnce) {
  // Data in the first two seconds is data, read as telnet would read it.
  wire->Feed("ab", At(500));
  EXPECT_EQ(port->ReadByte(1000), 'a');
  port->PutString(B({'x', 0xFF}));
  EXPECT_EQ(wire->TakeOutput(), B({'x', 0xFF, 0xFF}));
  EXPECT_EQ(port->ReadByte(0), 'b');
  // A wait that spans the deadline ends raw.
  wire->Feed(B({0xFF, 0xFF, 0xFF, 0xF0, 'c'}), At(2500));
  EXPECT_EQ(port->ReadByte(5000), 0xFF);
  EXPECT_TRUE(port->Raw());
  EXPECT_EQ(Keys(), B({0xFF, 0xFF, 0xF0, 'c'}));
  port->PutString(B({0xFF, 'y', 0xFF}));
  EXPECT_EQ(wire->TakeOutput(), B({0xFF, 'y', 0xFF}));
  EXPECT_EQ(port->OutputWaiting(), 0u);
  clock.Advance(10000);
  port->PutString("z");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("no telnet"), std::string::npos) << notes[0];
}

TEST_F(RawFallback, AnAnswerWaitingUnreadAtTheDeadlineStillCounts) {
  // The door was busy sending: the answer came in time but is read late.
  wire->Feed(B({kIac, kWill, kSga}), At(300));
  clock.Advance(3000);
  port->PutString(B({0xFF}));
  EXPECT_EQ(wire->TakeOutput(), B({0xFF, 0xFF}));
  EXPECT_FALSE(port->Raw());
}

TEST_F(RawFallback, ALateAnswerIsNoDataAndTurnsTelnetOnAtTheNextTransfer) {
  clock.Advance(2500);
  port->PutString("menu");
  ASSERT_TRUE(port->Raw());
  wire->TakeOutput();
  // Between keys: an answer to the door's DO BINARY, and an IAC that
  // starts none (kept as data).
  wire->Feed(B({'1', kIac, kWill, kBinary, '2', kIac, kWill, 99, kIac, 'x'}));
  EXPECT_EQ(Keys(), B({'1', '2', kIac, kWill, 99, kIac, 'x'}));
  EXPECT_TRUE(port->Raw());  // until the next transfer
  port->TransferMode(true);
  EXPECT_FALSE(port->Raw());
  port->PutString(B({0xFF}));
  EXPECT_EQ(wire->TakeOutput(), B({0xFF, 0xFF}));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[1].find("telnet again"), std::string::npos) << notes[1];
}

TEST_F(RawFallback, DuringATransferTheReceiversBytesAreNeverAnAnswer) {
  clock.Advance(2500);
  port->PutString("menu");
  port->TransferMode(true);
  ASSERT_TRUE(port->Raw());
  wire->Feed(B({kIac, kDo, kBinary, 'z'}));
  EXPECT_EQ(Keys(), B({kIac, kDo, kBinary, 'z'}));
  port->TransferMode(false);
  port->TransferMode(true);
  EXPECT_TRUE(port->Raw());
}

TEST_F(RawFallback, ATransferInTheFirstSecondsWaitsForTheAnswerAndKeepsTheReceiversBytes) {
  clock.Advance(500);
  wire->Feed("rz-ready", At(1200));
  port->TransferMode(true);
  EXPECT_GE(clock.MonotonicMs(), At(TelnetPort::kAnswerWaitMs));
  EXPECT_TRUE(port->Raw());
  EXPECT_EQ(Keys(), "rz-ready");
}

TEST_F(RawFallback, ForcedTelnetStaysWhateverComes) {
  FakeClock c;
  auto inner = std::make_unique<FakePort>(c);
  FakePort* w = inner.get();
  TelnetPort forced(std::move(inner), c);
  w->TakeOutput();  // the opening requests
  c.Advance(10000);
  forced.PutString(B({0xFF}));
  EXPECT_FALSE(forced.Raw());
  EXPECT_EQ(w->TakeOutput(), B({0xFF, 0xFF}));
}

}  // namespace
}  // namespace tarnell
