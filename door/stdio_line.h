// Opening the caller's line on Linux, as the BBS hands it over:
// - a DOOR32.SYS call of type 2 names an open socket it passed down: that
//   descriptor is the line (a handle of -1, or one that is not an open
//   socket, falls back to standard I/O with a note for the sysop);
// - otherwise the device that the environment variable TARNELL_LINE names
//   (a serial port or a pty), or else the door's standard input and output.
// A line that is a TCP socket (the handed-over one, or standard input) gets
// TCP keepalive, so a vanished caller is noticed within minutes, and speaks
// telnet unless TARNELL_TELNET is "off", "no" or "0" (for a BBS that strips
// telnet itself).
#pragma once

#include <string>

#include "door/door.h"

namespace tarnell {

class StdioLineOpener final : public LineOpener {
 public:
  explicit StdioLineOpener(Clock& clock) : clock_(clock) {}
  std::unique_ptr<Port> Open(const LineSettings& settings, KitCode& status) override;
  std::string TakeNote() override { return std::move(note_); }
  // The descriptor of the line once opened, or -1.
  int LineFd() const { return lineFd_; }

 private:
  std::unique_ptr<Port> OpenSocket(int fd, bool owned);
  Clock& clock_;
  int lineFd_ = -1;
  std::string note_;
};

// Whether the descriptor is an open socket, and whether a TCP one.
bool IsSocket(int fd);
bool IsTcpSocket(int fd);
// Whether TARNELL_TELNET (its value or null) leaves telnet on.
bool TelnetWanted(const char* setting);

}  // namespace tarnell
