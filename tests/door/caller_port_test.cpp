// The caller's line as text: the Enter rule, UTF-8 both ways, and the
// binary mode that file transfers use.
#include "door/caller_port.h"

#include <gtest/gtest.h>

#include "door/fake_platform.h"
#include "door/input.h"

namespace tarnell {
namespace {

struct Wrapped {
  FakeClock clock;
  FakePort* line = nullptr;
  std::unique_ptr<CallerPort> port;
  explicit Wrapped(bool utf8) {
    auto inner = std::make_unique<FakePort>(clock);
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
    EXPECT_EQ(w.port->PutString(c.in), c.in.size()) << c.name;
    EXPECT_EQ(w.line->Output(), c.out) << c.name;
  }
}

TEST(CallerPort, WhatTheLineDoesNotTakeWaitsInOrder) {
  Wrapped w(true);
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
  f.door.port = std::make_unique<CallerPort>(std::move(f.door.port), f.clock, true);
  std::string binary = std::string("\r\n\r\0\xC3\xA9\xFF", 7);
  line.Feed(binary);
  {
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

TEST(Utf8Wanted, Settings) {
  EXPECT_FALSE(Utf8Wanted(nullptr));
  EXPECT_FALSE(Utf8Wanted(""));
  EXPECT_FALSE(Utf8Wanted("off"));
  EXPECT_TRUE(Utf8Wanted("on"));
  EXPECT_TRUE(Utf8Wanted("Yes"));
  EXPECT_TRUE(Utf8Wanted("1"));
  EXPECT_TRUE(Utf8Wanted("utf-8"));
}

}  // namespace
}  // namespace tarnell
