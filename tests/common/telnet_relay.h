// The caller's side of a telnet connection to the door, written
// independently of the door's codec: commands and subnegotiations are
// skipped, IAC IAC is 0xFF; what the caller sends has every 0xFF doubled.
// No option is answered: the door must not wait for answers. The door's
// cursor-position queries are, as a code-page-437 terminal answers them. A receiver
// program can take the connection for a transfer, through a relay that
// speaks telnet for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qtest {

class TelnetRelay {
 public:
  explicit TelnetRelay(int sock) : sock_(sock) {}  // takes the socket
  ~TelnetRelay();
  TelnetRelay(const TelnetRelay&) = delete;
  TelnetRelay& operator=(const TelnetRelay&) = delete;

  // Reads for up to ms until `text` has arrived past what an earlier
  // Expect (or Receive) consumed.
  bool Expect(std::string_view text, int ms = 10000);
  void Send(std::string_view keys);
  // Everything decoded from the door so far.
  const std::string& Seen() const { return data_; }

  // Runs a receiver in `dir` with its standard I/O relayed to the door
  // until it exits, starting with what arrived after the last expected
  // text; its exit code (128 + signal), or -1 at the timeout (it is
  // killed then).
  int Receive(const std::vector<std::string>& argv, const std::string& dir, int ms = 60000);

 private:
  static std::string Escaped(std::string_view bytes);
  // Reads what arrives within ms and decodes it; false when nothing came.
  bool ReadSome(int ms);
  void Decode(unsigned char b);
  void AnswerCursorQueries(size_t from);

  int sock_;
  int state_ = 0;
  std::string data_;  // decoded data from the door
  size_t from_ = 0;
  int queries_ = 0;
};

}  // namespace qtest
