#include "tests/common/telnet_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tests/common/relay.h"

namespace qtest {
namespace {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

TelnetRelay::~TelnetRelay() {
  if (sock_ >= 0) close(sock_);
}

bool TelnetRelay::Expect(std::string_view text, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t at = data_.find(text, from_);
    if (at != std::string::npos) {
      from_ = at + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
  }
}

void TelnetRelay::Send(std::string_view keys) {
  WriteAll(sock_, Escaped(keys));
}

int TelnetRelay::Receive(const std::vector<std::string>& argv, const std::string& dir, int ms) {
  RelayOptions o;
  // What came after the expected text is the start of the transfer.
  o.firstToB = data_.substr(from_);
  // The relay's thread decodes into data_ while this one waits below; the
  // wait ends with the relay stopped.
  o.toB = [this](std::string_view bytes) {
    size_t before = data_.size();
    for (char c : bytes) Decode(static_cast<unsigned char>(c));
    return data_.substr(before);
  };
  o.toA = Escaped;
  o.passEnds = false;  // the receiver's end is not the caller's hang-up
  int code;
  {
    RelayedPeer peer(argv, sock_, dir, PeerLink::kSocketPair, std::move(o));
    code = peer.WaitOrKill(ms);
  }
  from_ = data_.size();
  return code;
}

std::string TelnetRelay::Escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == 0xFF) out.push_back(c);
  }
  return out;
}

bool TelnetRelay::ReadSome(int ms) {
  pollfd p{sock_, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return false;
  char buf[65536];
  ssize_t n = read(sock_, buf, sizeof buf);
  if (n <= 0) return false;
  size_t before = data_.size();
  for (ssize_t i = 0; i < n; ++i) Decode(static_cast<unsigned char>(buf[i]));
  AnswerCursorQueries(before);
  return true;
}

void TelnetRelay::AnswerCursorQueries(size_t from) {
  // The door's terminal probe asks twice around two bytes, which a
  // code-page-437 terminal shows as two glyphs: column 1, then 3. The
  // search starts three bytes back, for a query cut between two reads.
  for (size_t at = data_.find("\x1b[6n", from > 3 ? from - 3 : 0); at != std::string::npos;
       at = data_.find("\x1b[6n", at + 1))
    WriteAll(sock_, queries_++ == 0 ? "\x1b[1;1R" : "\x1b[1;3R");
}

void TelnetRelay::Decode(unsigned char b) {
  switch (state_) {
    case 0:  // data
      if (b == 0xFF)
        state_ = 1;
      else
        data_.push_back(static_cast<char>(b));
      return;
    case 1:  // after IAC
      if (b == 0xFF) {
        data_.push_back(static_cast<char>(b));
        state_ = 0;
      } else if (b == 250) {
        state_ = 3;
      } else {
        state_ = b >= 251 ? 2 : 0;
      }
      return;
    case 2:  // the option of WILL, WONT, DO or DONT
      state_ = 0;
      return;
    case 3:  // inside SB
      if (b == 0xFF) state_ = 4;
      return;
    case 4:  // IAC inside SB
      state_ = b == 240 ? 0 : 3;
      return;
  }
}

}  // namespace qtest
