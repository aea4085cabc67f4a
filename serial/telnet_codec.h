// The telnet protocol on the caller's line (RFC 854, 855), without any I/O:
// bytes from the caller go in, the data bytes and the answers the door owes
// come out; data for the caller goes in and comes out escaped.
//
// From the caller: commands (IAC and a command byte) and subnegotiations
// (IAC SB ... IAC SE) are consumed, the caller's terminal type
// (TERMINAL-TYPE, RFC 1091) and window size (NAWS, RFC 1073) kept; IAC
// IAC is one 0xFF data byte; until the caller sends in BINARY mode, a LF or
// NUL right after a CR is dropped, so CR NUL and CR LF are one CR (the door's
// text drops them on every line anyway). To the caller: every 0xFF is
// doubled.
//
// Options follow the Q method of RFC 1143, so negotiation never loops: the
// door offers WILL ECHO and WILL SUPPRESS-GO-AHEAD, asks DO SUPPRESS-GO-AHEAD
// and asks for BINARY (RFC 856) both ways, and asks the caller for its
// terminal type and window size (DO TERMINAL-TYPE, DO NAWS; once the caller
// agrees to the first, SB TERMINAL-TYPE SEND); every other request is refused
// as RFC 854 prescribes (DO x -> WONT x, WILL x -> DONT x). Nothing waits for
// an answer: data flows from the first byte.
//
// Answers are owed only to requests, and a caller may send requests without
// end while it reads nothing. The codec is told how many answer bytes it may
// still give; a request that would need more is ignored as if it had not
// come (the option keeps its state, so nothing is half done), which is what
// RFC 1143 asks of a side that cannot keep up: never answer in a loop, and
// never queue without limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnell {

namespace telnet {
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;
}  // namespace telnet

class TelnetCodec {
 public:
  // The door's opening requests, to be sent before anything else. Marks
  // them as asked, so the caller's agreement is not answered again.
  std::string Start();

  // Bytes from the caller. Data bytes are appended to `data`, the answers
  // to send back to `replies`, which never grows past `replyLimit` bytes:
  // requests beyond that are ignored.
  void Receive(std::string_view wire, std::string& data, std::string& replies,
               size_t replyLimit = SIZE_MAX);

  // Data for the caller, appended to `wire` with every 0xFF doubled.
  static void Escape(std::string_view data, std::string& wire);

  // Whether an option is in force on the door's side or the caller's.
  bool Ours(uint8_t option) const { return us_[option] == Q::kYes; }
  bool Theirs(uint8_t option) const { return him_[option] == Q::kYes; }

  // The first name the caller gave as its terminal type, as sent (printable
  // ASCII, at most kNameMax bytes); empty until it has.
  const std::string& TerminalType() const { return terminalType_; }
  // Whether the terminal type may still come: asked for, not refused, and
  // not yet told.
  bool TerminalTypeAwaited() const {
    return terminalType_.empty() && !typeTold_ &&
           (him_[telnet::kTtype] == Q::kWantYes || him_[telnet::kTtype] == Q::kYes);
  }
  // The caller's window as its last NAWS report gave it (0 x 0 until one
  // came); every report replaces the one before, so a window made bigger
  // during the call is followed.
  uint16_t WindowColumns() const { return columns_; }
  uint16_t WindowRows() const { return rows_; }
  // Whether the caller has sent any telnet command at all (a client that
  // speaks telnet answers the opening requests at once).
  bool HeardTelnet() const { return heard_; }

  // RFC 1091 allows 40 characters; longer names are cut.
  static constexpr size_t kNameMax = 40;
  // A subnegotiation's bytes kept until its SE; a longer one is read to its
  // end and dropped (no option the door reads needs more).
  static constexpr size_t kSubnegotiationMax = 64;

 private:
  enum class Q : uint8_t { kNo, kYes, kWantNo, kWantYes };
  enum class State : uint8_t { kData, kIac, kOption, kSb, kSbIac };
  // One request or answer; `mayAnswer` false when no answer fits any more.
  void Negotiate(uint8_t verb, uint8_t option, bool mayAnswer, std::string& replies);
  // A whole subnegotiation, from its option byte on.
  void Subnegotiation();
  void KeepSubnegotiationByte(uint8_t b);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  bool afterCr_ = false;
  std::array<Q, 256> us_{};   // options the door performs
  std::array<Q, 256> him_{};  // options the caller performs
  std::string sb_;            // the subnegotiation under way (kSubnegotiationMax)
  bool sbTooLong_ = false;
  std::string terminalType_;
  bool typeTold_ = false;
  uint16_t columns_ = 0, rows_ = 0;
  bool heard_ = false;
};

}  // namespace tarnell
