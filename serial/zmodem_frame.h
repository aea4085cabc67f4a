// ZMODEM framing: the frame types and flags, the ZDLE escaping of the data
// stream, the three kinds of header a sender writes (hex, binary with CRC-16,
// binary with CRC-32), and a reader that picks the receiver's headers and
// cancel requests out of the back channel one byte at a time, so that the
// sender can look at whatever has arrived without ever blocking on it.
//
// Escaping follows the protocol's rule set: ZDLE itself, DLE, XON and XOFF in
// both parities are always sent as ZDLE, byte ^ 0x40; a CR right after "@"
// is escaped too (a packet network's command sequence is "@" CR); with the
// receiver's ESCCTL every control character is. One 256-entry table decides
// for each byte; where SSE2 is there, a scan sixteen bytes at a time passes
// over the runs that need no escape and leaves only the few that might to
// the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tarnell::zm {

constexpr uint8_t kZpad = '*';
constexpr uint8_t kZdle = 0x18;  // also CAN
constexpr uint8_t kZbin = 'A';
constexpr uint8_t kZhex = 'B';
constexpr uint8_t kZbin32 = 'C';
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kBs = 0x08;

enum FrameType : uint8_t {
  kZrqinit = 0,
  kZrinit = 1,
  kZsinit = 2,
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
  kZcompl = 15,
  kZcan = 16,
  kZfreecnt = 17,
  kZcommand = 18,
};

// Subpacket ends: ZDLE followed by one of these, then the CRC.
enum FrameEnd : uint8_t {
  kZcrce = 'h',  // frame ends, a header follows
  kZcrcg = 'i',  // frame goes on, no answer wanted
  kZcrcq = 'j',  // frame goes on, ZACK wanted
  kZcrcw = 'k',  // frame ends, ZACK wanted
};
constexpr uint8_t kZrub0 = 'l';  // escaped 0x7F
constexpr uint8_t kZrub1 = 'm';  // escaped 0xFF

// ZRINIT's ZF0 capability bits.
constexpr uint8_t kCanFdx = 0x01;   // full duplex: may send while we send
constexpr uint8_t kCanOvio = 0x02;  // receives while writing its disk
constexpr uint8_t kCanFc32 = 0x20;  // understands CRC-32
constexpr uint8_t kEscCtl = 0x40;   // wants every control character escaped

// ZFILE's ZF0 conversion options.
constexpr uint8_t kZcbin = 1;    // binary, no conversion
constexpr uint8_t kZcresum = 3;  // resume an interrupted transfer

// A header's four data bytes. As a position they are little-endian (ZP0 is
// the low byte); as flags ZF0 is the last of them.
struct Header {
  uint8_t type = 0;
  uint8_t b[4] = {0, 0, 0, 0};

  static Header At(uint8_t type, uint32_t position);
  static Header Flags(uint8_t type, uint8_t zf0, uint8_t zf1 = 0, uint8_t zf2 = 0, uint8_t zf3 = 0);
  uint32_t Position() const;
  uint8_t Zf0() const { return b[3]; }
  uint8_t Zf1() const { return b[2]; }
};

// An output buffer that grows without zero-filling and is reused for every
// frame, so the send path makes no allocation per subpacket. What the port
// has taken is dropped from the front by moving a start offset; the bytes
// left are moved down only when room is needed at the end, so a port that
// takes a little at a time costs no copying of what waits behind it.
class FrameBuffer {
 public:
  const uint8_t* data() const { return buf_.get() + start_; }
  size_t size() const { return end_ - start_; }
  bool empty() const { return end_ == start_; }
  std::string_view View() const { return {reinterpret_cast<const char*>(data()), size()}; }
  void Clear() { start_ = end_ = 0; }
  // Removes the first n bytes (those the port has taken).
  void Drop(size_t n);
  // Room for at least n more bytes; returns where they go.
  uint8_t* Reserve(size_t n);
  void Commit(size_t n) { end_ += n; }
  void Append(std::string_view bytes);
  void Push(uint8_t c) {
    *Reserve(1) = c;
    ++end_;
  }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t capacity_ = 0;
};

class ZdleEscaper {
 public:
  ZdleEscaper() { SetEscapeControls(false); }
  void SetEscapeControls(bool on);
  bool EscapesControls() const { return escCtl_; }

  // Appends `n` bytes escaped; at most 2n bytes are written.
  void Append(FrameBuffer& out, const uint8_t* data, size_t n);
  // The same, a byte at a time through the table: Append's path where SSE2
  // is missing and with ESCCTL (a quarter of all bytes escaped, too many for
  // scanning to pay). Public so that the tests and the benchmark hold the
  // two paths against each other.
  void AppendByByte(FrameBuffer& out, const uint8_t* data, size_t n);
  // Appends bytes that are not escaped (framing), noting the last one so
  // that a CR after "@" is still caught across the boundary.
  void AppendRaw(FrameBuffer& out, std::string_view bytes);
  void PushRaw(FrameBuffer& out, uint8_t c);

 private:
  // Per byte value, in one word: the two bytes to write (the byte itself,
  // or ZDLE and the byte with bit 6 flipped) in the low half, and above
  // them how many of those go out: 1 plain, 2 escaped, or 0 for a CR,
  // which is escaped only after "@".
  enum : uint32_t { kCr = 0, kPlain = 1, kEscape = 2 };
  // Writes data[i] at d as the table says (two bytes are always written)
  // and returns the end of what counts.
  uint8_t* Put(uint8_t* d, const uint8_t* data, size_t i) const;
#if defined(__SSE2__)
  // Append without ESCCTL where the compiler targets SSE2 (all x86-64).
  void AppendScanning(FrameBuffer& out, const uint8_t* data, size_t n);
#endif
  uint32_t code_[256];
  bool escCtl_ = false;
  uint8_t last_ = 0;  // the last byte that went out
};

// Hex header: "**" ZDLE "B", type and data as lower-case hex, CRC-16 as hex,
// CR LF, and XON except after ZACK and ZFIN (the receiver may be about to
// close the line, or the XON would land in its data).
void AppendHexHeader(FrameBuffer& out, const Header& h, ZdleEscaper& esc);
// Binary header: "*" ZDLE "A" (CRC-16) or "C" (CRC-32), then type, data and
// CRC, all escaped.
void AppendBinaryHeader(FrameBuffer& out, const Header& h, bool crc32, ZdleEscaper& esc);

// Reads the receiver's side of the line a byte at a time.
class HeaderReader {
 public:
  enum class Event {
    kNone,       // nothing complete yet
    kHeader,     // header() holds a header whose CRC was good
    kBadHeader,  // a header arrived damaged
    kCancelled,  // five CAN in a row: the other side gave up
  };
  Event Feed(uint8_t c);
  const Header& header() const { return header_; }
  void Reset();

 private:
  enum class State { kIdle, kPad, kPadDle, kHex, kBinary };
  // A byte of a hex header's digits, and of a binary header's bytes.
  Event FeedHex(uint8_t c);
  Event FeedBinary(uint8_t c);
  Event Finish();
  State state_ = State::kIdle;
  int canRun_ = 0;
  bool crc32_ = false;
  bool escape_ = false;
  bool highNibble_ = true;
  size_t count_ = 0;
  size_t want_ = 0;
  uint8_t bytes_[9] = {};
  Header header_;
};

}  // namespace tarnell::zm
