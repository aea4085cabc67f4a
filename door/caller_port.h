// The caller's line as the door's text sees it: a port that wraps the line
// (a plain descriptor port, or the telnet layer over a socket).
//
// - Input: a LF or NUL that directly follows a CR is dropped, so an Enter
//   sent as CR LF or CR NUL (telnet clients, terminals of the xterm family)
//   is one Enter and not a second key that stops the output drawn after it.
// - With UTF-8 on, for callers whose terminal speaks UTF-8: the door's code
//   page 437 text goes out as UTF-8 (the control codes below 32 and 127 stay
//   as they are: they are the terminal's controls, not glyphs), and UTF-8
//   keys come back as their code page 437 byte; a character code page 437
//   lacks, or a malformed sequence, is dropped.
//
// A file transfer needs the line's bytes unchanged: BinaryLine turns both
// off for as long as it lives. The input is decoded one byte at a time as it
// is asked for, so at the switch nothing but the one key already decoded
// has been changed.
//
// In text mode OutputWaiting() counts the UTF-8 bytes on their way, a few
// more than the door put: its waits for room are a little longer, never
// shorter.
//
// Nothing here grows with what the caller sends: the decoder keeps one code
// point under way (at most four bytes' worth) and one decoded byte, and a
// look at the input reads at most kDecodeBudget bytes that give no key (a
// flood of characters code page 437 lacks), leaving the rest in the line.
#pragma once

#include <memory>
#include <string>

#include "door/door.h"
#include "serial/layered_port.h"
#include "support/clock.h"

namespace tarnell {

class CallerPort final : public LayeredPort {
 public:
  static constexpr size_t kDecodeBudget = 4096;

  CallerPort(std::unique_ptr<Port> inner, Clock& clock, bool utf8);

  bool Utf8() const { return utf8_; }
  // Binary: every byte passes unchanged both ways.
  void SetBinary(bool on);
  bool Binary() const { return binary_; }
  // Bytes the caller sent before this layer went over the line (keys typed
  // while the terminal was probed): read before the line's own, as if they
  // had just come.
  void TypedAhead(std::string bytes) {
    ahead_ = std::move(bytes);
    aheadPos_ = 0;
  }

  size_t PutString(std::string_view bytes) override;
  size_t OutputWaiting() override;
  bool CharReady() override;
  int GetChar() override;
  int ReadByte(int64_t timeoutMs) override;
  void PurgeInput() override;

 private:
  size_t InnerLevel(size_t level) override;
  // Hands the held-back bytes to the inner port; true when none are left.
  bool FlushHeld();
  // One byte from the line through the CR rule and the UTF-8 decoder.
  void Take(uint8_t byte);
  void Decode(uint8_t byte);
  bool RawReady() { return aheadPos_ < ahead_.size() || inner_->CharReady(); }
  int RawByte() {
    return aheadPos_ < ahead_.size() ? static_cast<uint8_t>(ahead_[aheadPos_++])
                                     : inner_->GetChar();
  }

  bool utf8_;
  bool binary_ = false;
  std::string held_;   // output the inner port did not take yet
  std::string ahead_;  // TypedAhead's bytes (the probe keeps at most 256)
  size_t aheadPos_ = 0;
  int ready_ = -1;  // a decoded byte waiting, or -1
  bool afterCr_ = false;
  // The UTF-8 sequence under way: the code point so far, the continuation
  // bytes still to come, and the lowest value the second byte may have
  // (what keeps out over-long forms and surrogates) and the highest.
  char32_t code_ = 0;
  int need_ = 0;
  uint8_t secondLow_ = 0x80, secondHigh_ = 0xBF;
  bool second_ = false;
};

// The caller's line, when one is open, carries a file transfer's bytes
// unchanged for as long as this lives.
class BinaryLine {
 public:
  explicit BinaryLine(Door& door);
  ~BinaryLine();
  BinaryLine(const BinaryLine&) = delete;
  BinaryLine& operator=(const BinaryLine&) = delete;

 private:
  CallerPort* port_;
  bool was_ = false;
};

// Whether the value of TARNELL_UTF8 (or null) turns UTF-8 on: "on", "yes",
// "1" or "utf8" in any case.
bool Utf8Wanted(const char* setting);

}  // namespace tarnell
