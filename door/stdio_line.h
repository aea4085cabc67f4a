// Opening the caller's line on Linux, as the BBS hands it over:
// - a DOOR32.SYS call of type 2 (or a BBSDEV.DRP socket call) names the
//   socket it passed down: that descriptor is the line when it is an
//   inherited, connected stream socket (door/inherited_socket.h); a handle
//   of -1, or anything else, falls back to standard I/O with a note for the
//   sysop;
// - otherwise the device that the environment variable TARNELL_LINE names
//   (a serial port or a pty), or else the door's standard input and output.
// A line that is a TCP socket (the handed-over one, or standard input) gets
// TCP keepalive, so a vanished caller is noticed within minutes, and speaks
// telnet unless TARNELL_TELNET is "off", "no" or "0" (for a BBS that strips
// telnet itself).
#pragma once

#include <string>
#include <utility>

#include "door/door.h"
#include "door/inherited_socket.h"

namespace tarnell {

class StdioLineOpener final : public LineOpener {
 public:
  // inherited: the descriptors open when the door started, the only ones a
  // handed-over socket may be.
  explicit StdioLineOpener(Clock& clock,
                           InheritedDescriptors inherited = InheritedDescriptors::Take())
      : clock_(clock), inherited_(std::move(inherited)) {}
  std::unique_ptr<Port> Open(const LineSettings& settings, KitCode& status) override;
  std::string TakeNote() override { return std::move(note_); }
  // The descriptor of the line once opened, or -1.
  int LineFd() const { return lineFd_; }
  // Whether fd, named by the drop file, would be taken as the caller's line.
  bool TakesHandle(int fd) const { return HandOverProblem(fd, inherited_).empty(); }

 private:
  std::unique_ptr<Port> OpenSocket(int fd, bool owned);
  Clock& clock_;
  InheritedDescriptors inherited_;
  int lineFd_ = -1;
  std::string note_;
};

// Whether the descriptor is an open socket, and whether a TCP one.
bool IsSocket(int fd);
bool IsTcpSocket(int fd);
// Whether TARNELL_TELNET (its value or null) leaves telnet on.
bool TelnetWanted(const char* setting);

}  // namespace tarnell
