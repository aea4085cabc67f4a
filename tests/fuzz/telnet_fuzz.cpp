// Fuzzes the telnet codec with what a caller's client may send. The input
// is fed in pieces (each byte's low bits choose the next piece's length),
// and the codec must keep to its promises: every answer is one complete
// three-byte option command or the terminal type's SEND (asked once per
// agreement to tell it), an option is answered at most once per request,
// answers never pass the room the codec is given (a second codec gets a
// little, chosen by the first byte), what it keeps of the terminal type
// stays within its bound, and data escaped by the codec decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serial/telnet_codec.h"

namespace {

// The answers as whole commands; the number of them, or aborts on a broken one.
size_t Commands(const std::string& replies) {
  using namespace tarnell::telnet;
  const std::string send = {static_cast<char>(kIac),   static_cast<char>(kSb),
                            static_cast<char>(kTtype), 1,
                            static_cast<char>(kIac),   static_cast<char>(kSe)};
  size_t n = 0;
  for (size_t i = 0; i < replies.size(); ++n) {
    if (replies.compare(i, send.size(), send) == 0) {
      i += send.size();
      continue;
    }
    if (i + 3 > replies.size() || static_cast<uint8_t>(replies[i]) != kIac ||
        static_cast<uint8_t>(replies[i + 1]) < kWill)
      std::abort();
    i += 3;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnell::telnet;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  tarnell::TelnetCodec codec, cramped;
  codec.Start();
  cramped.Start();
  std::string decoded, replies, decodedCramped, repliesCramped;
  size_t room = in.empty() ? 0 : static_cast<uint8_t>(in[0]) % 16;
  size_t requests = 0;
  for (size_t i = 0; i < in.size();) {
    size_t n = 1 + static_cast<uint8_t>(in[i]) % 7;
    std::string_view piece = in.substr(i, n);
    codec.Receive(piece, decoded, replies);
    cramped.Receive(piece, decodedCramped, repliesCramped, room);
    i += piece.size();
  }
  if (repliesCramped.size() > room) std::abort();
  Commands(repliesCramped);
  for (size_t i = 0; i + 1 < in.size(); ++i)
    if (static_cast<uint8_t>(in[i]) == kIac && static_cast<uint8_t>(in[i + 1]) >= kWill) ++requests;
  // An agreement to tell the terminal type may bring its answer and a SEND.
  if (Commands(replies) > 2 * requests) std::abort();
  if (codec.TerminalType().size() > tarnell::TelnetCodec::kNameMax) std::abort();
  if (decoded.size() > in.size()) std::abort();
  // Round trip: what the door escapes, a codec decodes unchanged (CR is
  // left out: a CR LF pair is one Enter by design).
  std::string plain;
  for (char c : in)
    if (c != '\r') plain.push_back(c);
  std::string wire, back, none;
  tarnell::TelnetCodec::Escape(plain, wire);
  tarnell::TelnetCodec fresh;
  fresh.Receive(wire, back, none);
  if (back != plain || !none.empty()) std::abort();
  return 0;
}
