// A scripted ZMODEM receiver for the sender's unit tests. It sits on a
// FakePort's output, decodes everything the sender writes with its own small
// decoder (its own bitwise CRCs, nothing shared with the sender), keeps what
// it saw, and answers through the port's input as a receiver would, with
// knobs for the faults a test wants to play: skips, rewinds, cancels, silence.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "serial/fake_port.h"

namespace ztest {

constexpr uint8_t kZdle = 0x18;
enum : uint8_t {
  kZrqinit = 0,
  kZrinit = 1,
  kZack = 3,
  kZfile = 4,
  kZskip = 5,
  kZnak = 6,
  kZabort = 7,
  kZfin = 8,
  kZrpos = 9,
  kZdata = 10,
  kZeof = 11,
  kZferr = 12,
  kZcrc = 13,
  kZchallenge = 14,
};

inline uint16_t BitCrc16(const std::string& s, uint16_t crc = 0) {
  for (unsigned char c : s) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}
inline uint32_t BitCrc32(const std::string& s, uint32_t crc = 0xFFFFFFFF) {
  for (unsigned char c : s) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return crc;
}

// A header as the receiver sends it: hex, upper nibble first, CRC-16.
inline std::string HexHeader(uint8_t type, uint32_t pos) {
  std::string raw(1, static_cast<char>(type));
  for (int i = 0; i < 4; ++i) raw += static_cast<char>(pos >> (8 * i));
  uint16_t crc = BitCrc16(raw);
  raw += static_cast<char>(crc >> 8);
  raw += static_cast<char>(crc);
  static const char* d = "0123456789abcdef";
  std::string out =
      "**\x18"
      "B";
  for (unsigned char c : raw) out += {d[c >> 4], d[c & 15]};
  return out + "\r\n\x11";
}
// ZRINIT's flags go in ZF0, the last of the four bytes; the buffer size in
// ZP0/ZP1.
inline uint32_t ZrinitValue(uint8_t flags, uint16_t bufferSize) {
  return uint32_t{bufferSize} | uint32_t{flags} << 24;
}

struct SeenHeader {
  uint8_t type;
  uint32_t pos;
  char format;  // 'A', 'B' or 'C'
};
struct SeenFile {
  std::string info;  // the ZFILE subpacket
  std::string data;
  bool complete = false;
};

struct ReceiverScript {
  uint8_t flags = 0x20 | 0x01 | 0x02;  // CANFC32 | CANFDX | CANOVIO
  uint16_t bufferSize = 0;
  bool answerZrqinit = true;
  bool doubleZrinit = false;  // a second ZRINIT, as rz sends when ZRQINIT crosses its first
  uint32_t challenge = 0;     // not 0: a ZCHALLENGE before the ZRINIT
  std::set<size_t> skipFiles;
  bool requestCrc = false;   // ZCRC (whole file) before accepting a ZFILE
  int nakFile = 0;           // answer the first ZFILEs with ZNAK
  bool abortOnFile = false;  // ZABORT instead of accepting
  bool silentAfterFile = false;
  uint32_t resumeAt = 0;  // the ZRPOS that accepts a file
  int64_t rposAt = -1;    // when the data reaches this, rewind once...
  uint32_t rposTo = 0;    // ...to here
  int64_t ferrAt = -1;    // ZFERR when the data reaches this
  int64_t cancelAt = -1;  // five CAN when the data reaches this
  bool ackZcrcq = true;
  bool answerZfin = true;
  bool rposOnBadData = false;  // a damaged subpacket is asked for again, as rz does
  int64_t replyDelayMs = 0;
  int64_t eofReplyDelayMs = 0;
  bool staleRposAtEof = false;  // a late duplicate ZRPOS crosses our ZRINIT  // the ZRINIT that
                                // confirms a file comes this late
};

class FakeReceiver {
 public:
  FakeReceiver(tarnell::FakePort& port, tarnell::FakeClock& clock, ReceiverScript script)
      : s(std::move(script)),
        feed_([&port](std::string_view bytes, int64_t at) { port.Feed(bytes, at); }),
        clock_(clock) {
    port.onWrite = [this](std::string_view bytes) { Take(bytes); };
  }
  // With no port: the sender's bytes come in through Take(), the answers go
  // out through `feed` (bytes, the time they arrive or -1 for now).
  FakeReceiver(tarnell::FakeClock& clock, ReceiverScript script,
               std::function<void(std::string_view, int64_t)> feed)
      : s(std::move(script)), feed_(std::move(feed)), clock_(clock) {}
  void Take(std::string_view bytes) {
    for (char c : bytes) Byte(static_cast<uint8_t>(c));
  }

  std::vector<SeenHeader> headers;
  std::vector<std::pair<char, uint32_t>> ends;  // each data subpacket's end and position after
  std::vector<SeenFile> files;
  std::vector<uint32_t> crcReplies;  // ZCRC values the sender answered with
  std::vector<uint32_t> acks;        // ZACKs the sender sent (challenge answers)
  std::vector<std::string> problems;
  bool sawOO = false;
  bool sawCancel = false;
  bool controlInData = false;                 // a raw control byte inside escaped data
  int64_t maxAhead = 0;                       // data received beyond the last ZACK we sent
  std::function<void(FakeReceiver&)> onData;  // after every data subpacket

  int64_t Received() const {
    return files.empty() ? 0 : static_cast<int64_t>(files.back().data.size());
  }
  void Send(const std::string& bytes) {
    feed_(bytes, s.replyDelayMs ? clock_.MonotonicMs() + s.replyDelayMs : -1);
  }
  ReceiverScript s;

 private:
  enum class St { kIdle, kPad, kPadDle, kHex, kBin, kData, kCrc };
  void Byte(uint8_t c) {
    canRun_ = c == kZdle ? canRun_ + 1 : 0;
    if (canRun_ >= 5) sawCancel = true;
    if (afterFin_ && c == 'O' && ++oCount_ == 2) sawOO = true;
    switch (st_) {
      case St::kIdle:
        if (c == '*') st_ = St::kPad;
        return;
      case St::kPad:
        st_ = c == '*' ? St::kPad : c == kZdle ? St::kPadDle : St::kIdle;
        return;
      case St::kPadDle:
        fmt_ = static_cast<char>(c);
        buf_.clear();
        esc_ = false;
        st_ = c == 'B' ? St::kHex : (c == 'A' || c == 'C') ? St::kBin : St::kIdle;
        return;
      case St::kHex:
        buf_ += static_cast<char>(c);
        if (buf_.size() == 14) {
          std::string raw;
          for (size_t i = 0; i < 14; i += 2)
            raw += static_cast<char>(std::stoi(buf_.substr(i, 2), nullptr, 16));
          if (buf_.find_first_of("ABCDEF") != std::string::npos)
            problems.push_back("upper-case hex");
          if (BitCrc16(raw) != 0) problems.push_back("hex header CRC");
          st_ = St::kIdle;
          Header(raw);
        }
        return;
      case St::kBin: {
        int v = Unescape(c);
        if (v < 0) return;
        buf_ += static_cast<char>(v);
        if (buf_.size() == (fmt_ == 'C' ? 9u : 7u)) {
          bool ok =
              fmt_ == 'C' ? ~BitCrc32(buf_.substr(0, 5)) == Le32(buf_, 5) : BitCrc16(buf_) == 0;
          if (!ok) problems.push_back("binary header CRC");
          st_ = St::kIdle;
          Header(buf_);
        }
        return;
      }
      case St::kData:
        if (esc_) {
          esc_ = false;
          if (c >= 'h' && c <= 'k') {
            end_ = static_cast<char>(c);
            crcBuf_.clear();
            st_ = St::kCrc;
            return;
          }
          data_ += static_cast<char>(c ^ 0x40);
          return;
        }
        if (c == kZdle) {
          esc_ = true;
          return;
        }
        if ((c & 0x60) == 0 && (s.flags & 0x40)) controlInData = true;
        data_ += static_cast<char>(c);
        return;
      case St::kCrc: {
        int v = Unescape(c);
        if (v < 0) return;
        crcBuf_ += static_cast<char>(v);
        if (crcBuf_.size() == (crc32_ ? 4u : 2u)) Subpacket();
        return;
      }
    }
  }
  int Unescape(uint8_t c) {
    if (esc_) {
      esc_ = false;
      return c ^ 0x40;
    }
    if (c == kZdle) {
      esc_ = true;
      return -1;
    }
    return c;
  }
  static uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
  }
  void Header(const std::string& raw) {
    SeenHeader h{static_cast<uint8_t>(raw[0]), Le32(raw, 1), fmt_};
    headers.push_back(h);
    crc32_ = fmt_ == 'C';
    switch (h.type) {
      case kZrqinit:
        if (!s.answerZrqinit) return;
        if (s.challenge && !challenged_) {
          challenged_ = true;
          Send(HexHeader(kZchallenge, s.challenge));
          return;
        }
        Send(HexHeader(kZrinit, ZrinitValue(s.flags, s.bufferSize)));
        if (s.doubleZrinit) Send(HexHeader(kZrinit, ZrinitValue(s.flags, s.bufferSize)));
        return;
      case kZack:
        acks.push_back(h.pos);
        if (h.pos == s.challenge) Send(HexHeader(kZrinit, ZrinitValue(s.flags, s.bufferSize)));
        return;
      case kZcrc:
        crcReplies.push_back(h.pos);
        Send(HexHeader(kZrpos, s.resumeAt));
        return;
      case kZfile:
        Enter(true);
        return;
      case kZdata:
        if (files.empty()) return;
        if (h.pos != files.back().data.size()) {
          // Not where we are: say where, as rz does, and wait for that.
          st_ = St::kIdle;
          Send(HexHeader(kZrpos, static_cast<uint32_t>(files.back().data.size())));
          return;
        }
        Enter(false);
        return;
      case kZeof:
        if (!files.empty() && h.pos == files.back().data.size()) {
          files.back().complete = true;
          if (std::exchange(s.staleRposAtEof, false)) Send(HexHeader(kZrpos, 0));
          feed_(HexHeader(kZrinit, ZrinitValue(s.flags, s.bufferSize)),
                clock_.MonotonicMs() + s.eofReplyDelayMs);
        }
        return;
      case kZfin:
        afterFin_ = true;
        if (s.answerZfin) Send(HexHeader(kZfin, 0));
        return;
      default:
        return;
    }
  }
  void Enter(bool fileInfo) {
    st_ = St::kData;
    infoFrame_ = fileInfo;
    data_.clear();
    esc_ = false;
  }
  void Subpacket() {
    std::string withEnd = data_ + end_;
    bool ok = crc32_ ? ~BitCrc32(withEnd) == Le32(crcBuf_, 0) : BitCrc16(withEnd + crcBuf_) == 0;
    if (!ok && s.rposOnBadData && !infoFrame_ && !skipping_) {
      st_ = St::kIdle;  // what follows is garbage until the next header
      data_.clear();
      Send(HexHeader(kZrpos, static_cast<uint32_t>(files.back().data.size())));
      return;
    }
    if (!ok) problems.push_back("subpacket CRC");
    bool frameEnds = end_ == 'h' || end_ == 'k';
    st_ = frameEnds ? St::kIdle : St::kData;
    std::string d = std::move(data_);
    data_.clear();
    if (infoFrame_) {
      FileInfo(d);
      return;
    }
    if (skipping_) return;
    SeenFile& f = files.back();
    f.data += d;
    int64_t have = static_cast<int64_t>(f.data.size());
    ends.emplace_back(end_, static_cast<uint32_t>(have));
    maxAhead = std::max(maxAhead, have - lastAck_);
    if (end_ == 'k' || (end_ == 'j' && s.ackZcrcq)) {
      lastAck_ = have;
      Send(HexHeader(kZack, static_cast<uint32_t>(have)));
    }
    if (s.rposAt >= 0 && have >= s.rposAt) {
      s.rposAt = -1;
      f.data.resize(s.rposTo);
      lastAck_ = s.rposTo;
      st_ = St::kIdle;  // like a real receiver: ignore data up to the next header
      Send(HexHeader(kZrpos, s.rposTo));
    }
    if (s.ferrAt >= 0 && have >= s.ferrAt) {
      s.ferrAt = -1;
      st_ = St::kIdle;
      Send(HexHeader(kZferr, 0));
    }
    if (s.cancelAt >= 0 && have >= s.cancelAt) {
      s.cancelAt = -1;
      st_ = St::kIdle;
      Send(std::string(8, '\x18') + std::string(8, '\b'));
    }
    if (onData) onData(*this);
  }
  void FileInfo(const std::string& info) {
    size_t index = files.size();
    files.push_back({info, {}, false});
    if (s.nakFile > 0) {
      --s.nakFile;
      files.pop_back();
      Send(HexHeader(kZnak, 0));
      return;
    }
    if (s.abortOnFile) return Send(HexHeader(kZabort, 0));
    if (s.silentAfterFile) return;
    if (s.skipFiles.count(index)) return Send(HexHeader(kZskip, 0));
    if (s.requestCrc) return Send(HexHeader(kZcrc, 0));
    files.back().data.assign(s.resumeAt, '?');  // what a resuming receiver already holds
    lastAck_ = s.resumeAt;
    Send(HexHeader(kZrpos, s.resumeAt));
  }

  std::function<void(std::string_view, int64_t)> feed_;
  tarnell::FakeClock& clock_;
  St st_ = St::kIdle;
  char fmt_ = 0;
  char end_ = 0;
  bool esc_ = false;
  bool crc32_ = false;
  bool infoFrame_ = false;
  bool skipping_ = false;
  bool challenged_ = false;
  bool afterFin_ = false;
  int oCount_ = 0;
  int canRun_ = 0;
  int64_t lastAck_ = 0;
  std::string buf_, data_, crcBuf_;
};

}  // namespace ztest
