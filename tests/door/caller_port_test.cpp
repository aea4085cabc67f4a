// The caller's line as text: the Enter rule, UTF-8 both ways, and the
// binary mode that file transfers use.
#include "door/caller_port.h"

#include <gtest/gtest.h>

#include "door/fake_platform.h"
#include "door/input.h"
#include "serial/flood_port.h"
#include "serial/telnet_port.h"

namespace tarnell {
namespace {

// Checks CallerPort, the layer between the line's bytes and the door's code page 437 characters,
// over a line held in memory. Input tests feed raw bytes below the layer and read above it; output
// tests go the other way. Further on it wraps a whole door's port, to see a binary transfer and
// the line editor work through it, and it is laid over lines that flood it or whose waits end
// early, where it has to return within bounds.
struct Wrapped {
  FakeClock clock;
  FakePort* line = nullptr;
  std::unique_ptr<CallerPort> port;
  explicit Wrapped(bool utf8) {
    auto inner = std::make_unique<FakePort>(clock);
    // Taken before the move: the port owns the line from then on, and this pointer stays good as
    // long as the port lives.
    line = inner.get();
    port = std::make_unique<CallerPort>(std::move(inner), clock, utf8);
  }
  std::string ReadAll() {
    std::string got;
    while (port->CharReady()) got.push_back(static_cast<char>(port->GetChar()));
    return got;
  }
};

TEST(CallerPort, InputTable) {
  struct Case {
    const char* name;
    bool utf8;
    std::string in;
    std::string out;
  };
  // 0x82 is é in code page 437. The smiling face E2 98 BA has code 1 there, so it is dropped and
  // not passed on as a control. A sequence broken off by an ASCII byte loses its own bytes but not
  // that byte, which is why both z's come through.
  const Case cases[] = {
      {"CR LF is one Enter", false, "a\r\nb", "a\rb"},
      {"CR NUL is one Enter", false, std::string("a\r\0b", 4), "a\rb"},
      {"two Enters as CR LF", false, "\r\n\r\n", "\r\r"},
      {"CR CR LF", false, "\r\r\n", "\r\r"},
      {"a LF of its own stays", false, "a\nb", "a\nb"},
      {"a NUL key prefix stays", false, std::string("\0M", 2), std::string("\0M", 2)},
      {"UTF-8 off: high bytes as they come", false, "\xC3\xA9", "\xC3\xA9"},
      {"UTF-8 letter", true, "caf\xC3\xA9", "caf\x82"},
      {"UTF-8 box characters", true, "\xE2\x95\x94\xE2\x94\x80", "\xC9\xC4"},
      {"no such character in code page 437", true,
       "a\xE2\x82\xAC"
       "b",
       "ab"},
      {"a glyph of a control code is no control", true,
       "\xE2\x98\xBA"
       "x",
       "x"},
      {"over-long form", true, "\xC0\xAF\xE0\x80\xAFz", "z"},
      {"surrogate", true, "\xED\xA0\x80z", "z"},
      {"four-byte character", true, "\xF0\x9F\x98\x80z", "z"},
      {"cut short by ASCII", true, "\xC3z\xE2\x95z", "zz"},
      {"stray continuation and bytes never UTF-8", true, "\x80\xFF\xC1z", "z"},
      {"CR LF with UTF-8 on", true, "\r\n\xC3\xA9", "\r\x82"},
  };
  for (const auto& c : cases) {
    Wrapped w(c.utf8);
    w.line->Feed(c.in);
    EXPECT_EQ(w.ReadAll(), c.out) << c.name;
    EXPECT_FALSE(w.line->CharReady()) << c.name;
  }
}

TEST(CallerPort, TheLfAfterACrIsDroppedWhenItComesLater) {
  Wrapped w(false);
  w.line->Feed("\r");
  // The Enter is handed over at once, without waiting to see whether a LF follows, so the port has
  // to remember the CR until the next byte comes.
  EXPECT_EQ(w.port->GetChar(), '\r');
  w.line->Feed("\n5", w.clock.MonotonicMs() + 50);
  EXPECT_FALSE(w.port->CharReady());
  EXPECT_EQ(w.port->ReadByte(100), '5');
}

TEST(CallerPort, OutputTable) {
  struct Case {
    const char* name;
    bool utf8;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"UTF-8 off", false, "\xC9\xCD\xBB", "\xC9\xCD\xBB"},
      {"box characters", true, "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
      {"letters and blocks", true, "\x82\xB1", "\xC3\xA9\xE2\x96\x92"},
      {"controls and ANSI stay", true, "\x1b[1;33m\r\n\b\f\a\x7f", "\x1b[1;33m\r\n\b\f\a\x7f"},
  };
  for (const auto& c : cases) {
    Wrapped w(c.utf8);
    // The result counts the door's bytes, not those sent: three box characters go out as nine
    // bytes and count as 3.
    EXPECT_EQ(w.port->PutString(c.in), c.in.size()) << c.name;
    EXPECT_EQ(w.line->Output(), c.out) << c.name;
  }
}

TEST(CallerPort, WhatTheLineDoesNotTakeWaitsInOrder) {
  Wrapped w(true);
  // Each 0xC4 becomes three bytes, so a limit of 4 can cut inside a character; its remaining bytes
  // must go out before anything newer.
  w.line->acceptLimit = 4;
  std::string in = std::string(10, '\xC4') + "end";
  size_t taken = 0;
  int calls = 0;
  while (taken < in.size() && ++calls < 100) taken += w.port->PutString(in.substr(taken));
  while (w.port->OutputWaiting() > 0 && ++calls < 100) w.port->WaitOutput(0, 10);
  std::string expect;
  for (int i = 0; i < 10; ++i) expect += "\xE2\x94\x80";
  EXPECT_EQ(w.line->Output(), expect + "end");
  EXPECT_EQ(w.port->OutputWaiting(), 0u);
}

TEST(CallerPort, ATransferSeesTheLinesBytesUnchanged) {
  FakeDoor f;
  FakePort& line = f.Remote();
  // The old port moves into the new one, but the FakePort object itself stays where it is, so line
  // remains valid.
  f.door.port = std::make_unique<CallerPort>(std::move(f.door.port), f.clock, true);
  // Text mode would change each part of this: CR LF and CR NUL to one CR each, C3 A9 to 0x82, and
  // FF to nothing.
  std::string binary = std::string("\r\n\r\0\xC3\xA9\xFF", 7);
  line.Feed(binary);
  {
    // The line is binary for as long as this object lives; the closing brace brings text mode
    // back.
    BinaryLine transfer(f.door);
    f.door.port->PutString(binary);
    std::string got;
    while (f.door.port->CharReady()) got.push_back(static_cast<char>(f.door.port->GetChar()));
    EXPECT_EQ(got, binary);
    EXPECT_EQ(line.TakeOutput(), binary);
  }
  // Text again afterwards.
  f.door.port->PutString("\x82");
  EXPECT_EQ(line.TakeOutput(), "\xC3\xA9");
}

TEST(CallerPort, AUtf8KeyReachesTheLineEditor) {
  FakeDoor f;
  f.Remote();
  f.door.port = std::make_unique<CallerPort>(std::move(f.door.port), f.clock, true);
  f.line().Feed("\xC3\xA9t\xC3\xA9\r\n");
  EXPECT_EQ(InputLine(f.door, "", 10), "\x82t\x82");
  // The echo went back as UTF-8.
  EXPECT_NE(f.line().Output().find("\xC3\xA9t\xC3\xA9"), std::string::npos);
  EXPECT_FALSE(f.door.port->CharReady());  // the LF after the Enter is gone
}

TEST(CallerPort, AFloodThatGivesNoKeyIsReadABudgetAtATime) {
  struct Case {
    const char* name;
    bool utf8;
    std::string pattern;
    int key;  // what each look gives, or kReadTimeout
  };
  const Case cases[] = {
      {"keys", true, "a", 'a'},
      {"Enters as CR LF", false, "\r\n", '\r'},
      {"a character code page 437 lacks", true, "\xE2\x82\xAC", kReadTimeout},
      {"four-byte characters", true, "\xF0\x9F\x98\x80", kReadTimeout},
      {"stray continuation bytes", true, "\x80", kReadTimeout},
      {"over-long forms", true, "\xC0\xAF", kReadTimeout},
  };
  constexpr int kLooks = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    // 8 GiB are on offer, so a look without a limit would go on reading. The 64-bit type is needed
    // because 8 << 30 overflows an int.
    auto owned = std::make_unique<FloodPort>(c.pattern, uint64_t{8} << 30);
    FloodPort& flood = *owned;
    CallerPort port(std::move(owned), clock, c.utf8);
    uint64_t handed = 0;
    for (int i = 0; i < kLooks; ++i) {
      int got = port.CharReady() ? port.GetChar() : kReadTimeout;
      ASSERT_EQ(got, c.key);
      if (got >= 0) ++handed;
    }
    // Each look reads up to the next key or its budget, never the flood.
    EXPECT_LE(flood.read, (handed + 1) * c.pattern.size() + kLooks * CallerPort::kDecodeBudget);
    if (c.key < 0) {
      // With no key to stop at, a look must use up exactly its budget and then report that nothing
      // is ready, which gives control back to the caller.
      EXPECT_EQ(flood.read, kLooks * CallerPort::kDecodeBudget);
    }
  }
}

// A line that never sends what it takes, whose waits end at once as a
// signal ends them (SIGHUP with the line itself still open). A wait that keeps
// asking again is let run out of time after a thousand asks, so that it
// fails here instead of spinning for ever.
class SignalledLine final : public Port {
 public:
  explicit SignalledLine(FakeClock& clock) : clock_(clock) {}
  size_t PutString(std::string_view bytes) override {
    // This count does not go down again, so a wait for it to reach 0 cannot succeed once bytes are
    // taken.
    taken += bytes.size();
    return bytes.size();
  }
  size_t OutputWaiting() override { return taken; }
  bool WaitOutput(size_t, int64_t) override {
    if (++waits > 1000) clock_.Advance(1000000);
    return false;
  }
  bool CharReady() override { return false; }
  int GetChar() override { return kReadTimeout; }
  int ReadByte(int64_t) override { return kReadTimeout; }
  void PurgeInput() override {}
  bool CarrierDetect() override { return true; }
  bool CarrierSeen() const override { return true; }
  size_t taken = 0;
  int waits = 0;

 private:
  FakeClock& clock_;
};

TEST(LayeredPort, AWaitForOutputRoomCutShortBySignalEndsAtOnce) {
  FakeClock clock;
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "caller's text");
    auto owned = std::make_unique<SignalledLine>(clock);
    SignalledLine& line = *owned;
    std::unique_ptr<Port> port;
    if (telnet)
      port = std::make_unique<TelnetPort>(std::move(owned), clock);
    else
      port = std::make_unique<CallerPort>(std::move(owned), clock, false);
    ASSERT_EQ(port->PutString("an article"), 10u);
    int64_t before = clock.MonotonicMs();
    // The wait has a minute to run, but an early false from the line below must end it: one ask,
    // and no time passed.
    EXPECT_FALSE(port->WaitOutput(0, 60000));
    EXPECT_EQ(line.waits, 1);
    EXPECT_EQ(clock.MonotonicMs(), before);
  }
}

TEST(Utf8Wanted, Settings) {
  // Null is allowed and means off.
  EXPECT_FALSE(Utf8Wanted(nullptr));
  EXPECT_FALSE(Utf8Wanted(""));
  EXPECT_FALSE(Utf8Wanted("off"));
  EXPECT_TRUE(Utf8Wanted("on"));
  EXPECT_TRUE(Utf8Wanted("Yes"));
  EXPECT_TRUE(Utf8Wanted("1"));
  EXPECT_TRUE(Utf8Wanted("utf-8"));
}

// A wait for room asks the layer when to look again. The inner port's own
// look can bring its output down to the level (its buffer went on to the
// kernel): that is the level reached now, not a look a millisecond later,
// which stalled a fast line at every refill. A level still short of it is
// looked at again by the inner port's own answer.
TEST(CallerPort, WakeForOutputSaysALevelReachedByTheInnerLook) {
  Wrapped w(false);
  w.port->SetBinary(true);
  w.line->pendingOutput = 3000;
  w.line->movedOnLook = 2500;
  Port::OutputWake reached = w.port->WakeForOutput(1024);
  EXPECT_EQ(reached.fd, -1);
  EXPECT_EQ(reached.lookAgainMs, 0);

  w.line->pendingOutput = 3000;
  w.line->movedOnLook = 100;
  Port::OutputWake shortOf = w.port->WakeForOutput(1024);
  EXPECT_EQ(shortOf.fd, -1);
  EXPECT_EQ(shortOf.lookAgainMs, -1);
}

}  // namespace
}  // namespace tarnell
