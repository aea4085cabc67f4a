#include "serial/telnet_codec.h"

#include <cstring>

namespace tarnell {

using namespace telnet;

namespace {

// What the door does itself: echo, no go-aheads, 8-bit data.
bool WeDo(uint8_t option) {
  return option == kBinary || option == kEcho || option == kSga;
}
// What the door lets the caller do. Echo stays with the door: a caller that
// offers to echo is refused, or every key would show twice.
bool TheyMay(uint8_t option) {
  return option == kBinary || option == kSga || option == kTtype || option == kNaws;
}

// RFC 1091's SEND and IS codes.
constexpr uint8_t kTtypeIs = 0, kTtypeSend = 1;

void Command(std::string& out, uint8_t verb, uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

}  // namespace

std::string TelnetCodec::Start() {
  std::string out;
  for (uint8_t option : {kEcho, kSga, kBinary}) {
    us_[option] = Q::kWantYes;
    Command(out, kWill, option);
  }
  for (uint8_t option : {kSga, kBinary, kTtype, kNaws}) {
    him_[option] = Q::kWantYes;
    Command(out, kDo, option);
  }
  return out;
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t option, bool mayAnswer, std::string& replies) {
  // RFC 1143: an answer is sent only when the state changes on the other
  // side's initiative, so two agreeing ends stop after one round.
  bool theirSide = verb == kWill || verb == kWont;
  bool enable = verb == kWill || verb == kDo;
  Q& q = theirSide ? him_[option] : us_[option];
  bool allowed = theirSide ? TheyMay(option) : WeDo(option);
  uint8_t yes = theirSide ? kDo : kWill;
  uint8_t no = theirSide ? kDont : kWont;
  switch (q) {
    case Q::kNo:
      if (!enable || !mayAnswer) break;
      if (allowed) {
        q = Q::kYes;
        Command(replies, yes, option);
      } else {
        Command(replies, no, option);
      }
      break;
    case Q::kYes:
      if (enable || !mayAnswer) break;
      q = Q::kNo;
      Command(replies, no, option);
      break;
    case Q::kWantNo:
      q = Q::kNo;  // an agreement to stop, or a refusal of it: off either way
      break;
    case Q::kWantYes:
      q = enable ? Q::kYes : Q::kNo;
      break;
  }
}

void TelnetCodec::KeepSubnegotiationByte(uint8_t b) {
  if (sb_.size() < kSubnegotiationMax)
    sb_.push_back(static_cast<char>(b));
  else
    sbTooLong_ = true;
}

void TelnetCodec::Subnegotiation() {
  if (sbTooLong_ || sb_.empty()) return;
  auto at = [this](size_t i) { return static_cast<uint8_t>(sb_[i]); };
  if (at(0) == kNaws && sb_.size() == 5) {
    columns_ = static_cast<uint16_t>(at(1) << 8 | at(2));
    rows_ = static_cast<uint16_t>(at(3) << 8 | at(4));
  } else if (at(0) == kTtype && sb_.size() >= 2 && at(1) == kTtypeIs && !typeTold_) {
    // Only the first name counts: the door asks once, and a client that
    // cycles through its names on further SENDs starts with its best one.
    typeTold_ = true;
    for (size_t i = 2; i < sb_.size() && terminalType_.size() < kNameMax; ++i)
      if (at(i) > 32 && at(i) < 127) terminalType_.push_back(sb_[i]);
  }
}

void TelnetCodec::Receive(std::string_view wire, std::string& data, std::string& replies,
                          size_t replyLimit) {
  for (size_t i = 0; i < wire.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(wire[i]);
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
          break;
        }
        // RFC 854: a CR from a terminal is followed by LF or NUL; the pair is
        // one Enter. In binary mode (RFC 856) every byte is data.
        if (afterCr_ && (b == '\n' || b == 0) && !Theirs(kBinary)) {
          afterCr_ = false;
          break;
        }
        afterCr_ = b == '\r';
        data.push_back(static_cast<char>(b));
        break;
      case State::kIac:
        state_ = State::kData;
        if (b == kIac) {
          afterCr_ = false;
          data.push_back(static_cast<char>(b));
        } else if (b == kSb) {
          heard_ = true;
          state_ = State::kSb;
          sb_.clear();
          sbTooLong_ = false;
        } else if (b >= kWill) {
          heard_ = true;
          verb_ = b;
          state_ = State::kOption;
        }
        // Every other command (NOP, GA, AYT, IP, a stray SE...) is consumed.
        break;
      case State::kOption: {
        state_ = State::kData;
        bool typeWasOn = Theirs(kTtype);
        Negotiate(verb_, b, replies.size() + 3 <= replyLimit, replies);
        // The terminal type is told only when asked for (RFC 1091), once
        // the caller has agreed to tell it.
        if (b == kTtype && !typeWasOn && Theirs(kTtype) && replies.size() + 6 <= replyLimit) {
          replies += std::string{static_cast<char>(kIac),   static_cast<char>(kSb),
                                 static_cast<char>(kTtype), static_cast<char>(kTtypeSend),
                                 static_cast<char>(kIac),   static_cast<char>(kSe)};
        }
        break;
      }
      case State::kSb:
        if (b == kIac)
          state_ = State::kSbIac;
        else
          KeepSubnegotiationByte(b);
        break;
      case State::kSbIac:
        if (b == kIac) {
          state_ = State::kSb;  // a 0xFF inside the subnegotiation
          KeepSubnegotiationByte(b);
        } else if (b == kSe) {
          state_ = State::kData;
          Subnegotiation();
        } else {
          // An unterminated subnegotiation: the command that cut it off is
          // read as a command, so the stream does not stay swallowed.
          state_ = State::kIac;
          --i;
        }
        break;
    }
  }
}

void TelnetCodec::Escape(std::string_view data, std::string& wire) {
  // Runs between 0xFF bytes are copied whole and runs of 0xFF written
  // doubled in one go, so random data and data full of 0xFF (padding, an
  // image) both cost about a copy.
  size_t start = wire.size();
  wire.resize(start + 2 * data.size());
  char* out = wire.data() + start;
  const char* p = data.data();
  const char* end = p + data.size();
  while (p < end) {
    const char* ff = static_cast<const char*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
    if (!ff) ff = end;
    std::memcpy(out, p, static_cast<size_t>(ff - p));
    out += ff - p;
    p = ff;
    const char* run = p;
    while (p < end && *p == '\xff') ++p;
    std::memset(out, 0xFF, static_cast<size_t>(2 * (p - run)));
    out += 2 * (p - run);
  }
  wire.resize(static_cast<size_t>(out - wire.data()));
}

}  // namespace tarnell
