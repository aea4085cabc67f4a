// Opening the caller's line on Linux, as the BBS hands it over:
// - a DOOR32.SYS call of type 2 (or a BBSDEV.DRP socket call) names the
//   socket it passed down: that descriptor is the line when it is an
//   inherited, connected stream socket (door/inherited_socket.h); a handle
//   of -1, or anything else, falls back to standard I/O with a note for the
//   sysop; when standard I/O is a terminal as well, the one of the two the
//   BBS made for the call is the line (door/line_choice.h), with a line for
//   the sysop saying which and why;
// - otherwise the device that the environment variable TARNELL_LINE names
//   (a serial port or a pty), or else the door's standard input and output.
// TARNELL_LINE=stdio and TARNELL_LINE=socket make the choice between the
// socket and standard I/O for the door (the socket still checked).
// A line that is a TCP socket (the handed-over one, or standard input) gets
// TCP keepalive, so a vanished caller is noticed within minutes. It speaks
// telnet until the far end has answered none of the door's requests for two
// seconds (serial/telnet_port.h); TARNELL_TELNET "on", "yes" or "1" keeps
// telnet whatever comes, "off", "no" or "0" leaves it out (for a BBS that
// strips telnet itself).
#pragma once

#include <functional>
#include <optional>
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
  Result<std::unique_ptr<Port>, KitCode> Open(const LineSettings& settings) override;
  std::string TakeNote() override { return std::move(note_); }
  // Where what the sysop should know later on goes (the telnet layer's
  // finding that the far end speaks none).
  void SetLaterNotes(std::function<void(const std::string&)> sink) {
    laterNotes_ = std::move(sink);
  }
  // The descriptor of the line once opened, or -1.
  int LineFd() const { return lineFd_; }
  // Whether fd, named by the drop file, would be taken as the caller's line
  // (not when standard I/O is chosen over it).
  bool TakesHandle(int fd);

 private:
  std::unique_ptr<Port> OpenSocket(int fd, bool owned);
  Result<std::unique_ptr<Port>, KitCode> OpenStdio();
  // Standard I/O chosen over the handed-over socket fd, with the reason
  // for the sysop; made once.
  bool TerminalChosen(int fd);
  Clock& clock_;
  InheritedDescriptors inherited_;
  int lineFd_ = -1;
  std::string note_;
  std::function<void(const std::string&)> laterNotes_;
  std::optional<bool> terminalChosen_;
  std::string choiceNote_;
};

// Whether TARNELL_LINE (its value or null) names a device: not when empty
// or "stdio" / "socket", which only choose between the two lines.
bool LineNamesDevice(const char* setting);

// Whether the descriptor is an open socket, and whether a TCP one.
bool IsSocket(int fd);
bool IsTcpSocket(int fd);
// Whether TARNELL_TELNET (its value or null) leaves telnet on, and whether
// it keeps telnet on even for a far end that answers nothing.
bool TelnetWanted(const char* setting);
bool TelnetForced(const char* setting);

}  // namespace tarnell
