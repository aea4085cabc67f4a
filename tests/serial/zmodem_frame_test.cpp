// ZDLE escaping, the sender's headers, and the reader of the receiver's
// headers, byte for byte.
#include "serial/zmodem_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/serial/zmodem_fake_receiver.h"

namespace tarnell::zm {
namespace {

std::string Escaped(ZdleEscaper& esc, const std::string& data) {
  FrameBuffer out;
  esc.Append(out, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return std::string(out.View());
}

TEST(ZdleEscapeTest, EveryByteValueWithAndWithoutEscctl) {
  for (bool escCtl : {false, true}) {
    ZdleEscaper esc;
    esc.SetEscapeControls(escCtl);
    for (int c = 0; c < 256; ++c) {
      bool must = c == 0x18 || c == 0x10 || c == 0x90 || c == 0x11 || c == 0x91 || c == 0x13 ||
                  c == 0x93 || (escCtl && (c & 0x60) == 0);
      std::string got = Escaped(esc, std::string(1, 'x') + static_cast<char>(c));
      std::string want = must ? std::string{'x', '\x18', static_cast<char>(c ^ 0x40)}
                              : std::string{'x', static_cast<char>(c)};
      EXPECT_EQ(got, want) << "byte " << c << (escCtl ? " with ESCCTL" : "");
    }
  }
}

TEST(ZdleEscapeTest, CarriageReturnAfterAtSign) {
  ZdleEscaper esc;
  EXPECT_EQ(Escaped(esc, "@\r"), "@\x18M");
  EXPECT_EQ(Escaped(esc, "\xC0\x8D"), "\xC0\x18\xCD");
  EXPECT_EQ(Escaped(esc, "A\r"), "A\r");
  // The "@" may be the last byte of the previous piece of output.
  FrameBuffer out;
  esc.AppendRaw(out, "@");
  const uint8_t cr = '\r';
  esc.Append(out, &cr, 1);
  EXPECT_EQ(out.View(), "@\x18M");
}

// Append scans blocks where the machine has SSE2 and AppendByByte goes
// through the table a byte at a time; both must write the same bytes for
// any data, cut into pieces anywhere, with framing between the pieces (the
// "@" before a CR may be in the framing or the previous piece).
TEST(ZdleEscapeTest, AppendWritesWhatTheByteAtATimePathWrites) {
  std::mt19937 rng(7);
  const std::string dense = "\x18\x10\x11\x13\x90\x91\x93\x98\r\x8d@\xc0\x12x\x00\x7f";
  std::vector<std::pair<std::string, std::string>> inputs;
  std::string random(2000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  inputs.emplace_back("random", random);
  std::string mixed(2000, '\0');
  for (char& c : mixed) c = dense[rng() % dense.size()];
  inputs.emplace_back("escapes and CRs close together", mixed);
  inputs.emplace_back("every byte escaped", std::string(700, '\x18'));
  // One escape or "@" CR at each place of the blocks and the tail.
  for (size_t at = 0; at < 300; ++at) {
    std::string one(300, 'x');
    one[at] = '\x11';
    inputs.emplace_back("escape at " + std::to_string(at), one);
    std::string cr(300, 'x');
    if (at > 0) cr[at - 1] = '@';
    cr[at] = '\r';
    inputs.emplace_back("@ CR ending at " + std::to_string(at), cr);
  }
  for (bool escCtl : {false, true}) {
    for (const auto& [name, data] : inputs) {
      ZdleEscaper scan, byByte;
      scan.SetEscapeControls(escCtl);
      byByte.SetEscapeControls(escCtl);
      FrameBuffer a, b;
      for (size_t done = 0; done < data.size();) {
        size_t n = std::min<size_t>(data.size() - done, rng() % 400);
        // A piece of its own, so that the sanitizer sees a read past its end.
        const std::vector<uint8_t> piece(data.begin() + done, data.begin() + done + n);
        scan.Append(a, piece.data(), n);
        byByte.AppendByByte(b, piece.data(), n);
        done += n;
        switch (rng() % 4) {
          case 0:
            scan.AppendRaw(a, "*@");
            byByte.AppendRaw(b, "*@");
            break;
          case 1:
            scan.PushRaw(a, kZdle);
            byByte.PushRaw(b, kZdle);
            break;
          default:
            break;  // the next piece follows at once
        }
      }
      ASSERT_EQ(a.View(), b.View()) << name << (escCtl ? " with ESCCTL" : "");
    }
  }
}

TEST(ZmodemHeaderTest, HexHeadersAreLowerCaseWithCrLfAndXonExceptAckAndFin) {
  ZdleEscaper esc;
  FrameBuffer out;
  AppendHexHeader(out, Header::At(kZrpos, 0xDEADBEEF), esc);
  EXPECT_EQ(out.View(), ztest::HexHeader(kZrpos, 0xDEADBEEF));
  for (uint8_t type : {kZack, kZfin}) {
    out.Clear();
    AppendHexHeader(out, Header::At(type, 0x1234), esc);
    std::string want = ztest::HexHeader(type, 0x1234);
    want.pop_back();  // no XON
    EXPECT_EQ(out.View(), want);
  }
}

TEST(ZmodemHeaderTest, BinaryHeadersRoundTripThroughTheReader) {
  // Positions whose bytes need escapes, and the two CRC kinds.
  for (bool crc32 : {false, true}) {
    for (uint32_t pos : {0u, 0x18111393u, 0x7FFF9190u, 0xFFFFFFFFu}) {
      ZdleEscaper esc;
      FrameBuffer out;
      AppendBinaryHeader(out, Header::At(kZdata, pos), crc32, esc);
      std::string wire(out.View());
      EXPECT_EQ(wire.substr(0, 3), std::string("*\x18") + (crc32 ? 'C' : 'A'));
      HeaderReader reader;
      HeaderReader::Event last = HeaderReader::Event::kNone;
      for (char c : "junk\r\n" + wire) last = reader.Feed(static_cast<uint8_t>(c));
      ASSERT_EQ(last, HeaderReader::Event::kHeader) << std::hex << pos;
      EXPECT_EQ(reader.header().type, kZdata);
      EXPECT_EQ(reader.header().Position(), pos);
    }
  }
}

HeaderReader::Event FeedAll(HeaderReader& r, const std::string& bytes) {
  HeaderReader::Event e = HeaderReader::Event::kNone;
  for (char c : bytes) {
    e = r.Feed(static_cast<uint8_t>(c));
    if (e != HeaderReader::Event::kNone) break;
  }
  return e;
}

TEST(ZmodemHeaderTest, ReaderCases) {
  struct Case {
    const char* name;
    std::string input;
    HeaderReader::Event want;
  };
  std::string good = ztest::HexHeader(kZrinit, 0x23000000);
  std::string damaged = good;
  damaged[8] = damaged[8] == '0' ? '1' : '0';
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  const Case cases[] = {
      {"hex", good, HeaderReader::Event::kHeader},
      {"upper-case hex", upper, HeaderReader::Event::kHeader},
      {"hex with parity bits",
       [&] {
         std::string s = good;
         for (size_t i = 4; i < 18; ++i) s[i] = static_cast<char>(s[i] | 0x80);
         return s;
       }(),
       HeaderReader::Event::kHeader},
      {"damaged", damaged, HeaderReader::Event::kBadHeader},
      {"five CAN", std::string(5, '\x18'), HeaderReader::Event::kCancelled},
      {"four CAN are not a cancel", std::string(4, '\x18') + "x", HeaderReader::Event::kNone},
      {"not a header", "**\x18Z0000", HeaderReader::Event::kNone},
  };
  for (const Case& c : cases) {
    HeaderReader r;
    EXPECT_EQ(FeedAll(r, c.input), c.want) << c.name;
  }
  HeaderReader r;
  ASSERT_EQ(FeedAll(r, good), HeaderReader::Event::kHeader);
  EXPECT_EQ(r.header().type, kZrinit);
  EXPECT_EQ(r.header().Zf0(), 0x23);
}

}  // namespace
}  // namespace tarnell::zm
