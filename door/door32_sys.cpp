// DOOR32.SYS, the drop file of BBS packages that hand a door a socket:
// eleven lines, CR LF or LF ended.
//
//   1 comm type (0 local, 1 serial, 2 telnet)   7 the caller's alias
//   2 comm or socket handle                     8 security level
//   3 connect rate (0: unknown)                 9 minutes left
//   4 BBS software and version                 10 emulation (0 ASCII, 1 ANSI,
//   5 user record number                           2 Avatar, 3 RIP, 4 Max)
//   6 the caller's real name                   11 node number
//
// What DOOR.SYS gives and this file does not keeps the value a local call
// has. Lines 10 and 11 may be missing (colour on, node 0); a file of fewer
// than nine lines, or a numeric line that is not a number, ends the door
// with code 106 and a line for the sysop that names the file and the line.
#include <optional>

#include "door/drop_file.h"
#include "door/exit.h"
#include "support/text.h"

namespace tarnell {
void ReadDoor32Sys(Door& door, const std::string& path) {
  DropFileLines lines(door, path, 11, 9, "DOOR32.SYS");
  // A numeric line; a missing line 10 or 11 (absent or empty) is nullopt.
  auto number = [&](int n) -> std::optional<int32_t> {
    if (n > 9 && TrimmedField(lines[n]).empty()) return std::nullopt;
    return lines.Number(n);
  };

  CallInfo& c = door.call;
  int32_t type = *number(1);
  c.commType = type == 0 ? 0 : type == 2 ? 2 : 1;
  c.commHandle = *number(2);
  c.baudRate = *number(3);
  c.charsPerSecond = static_cast<uint16_t>(c.baudRate >= 10 ? c.baudRate / 10 : 0);
  number(5);  // user record number: checked, not kept
  std::string name = DropFileText(lines[6]);
  if (TrimmedField(name).empty()) name = DropFileText(lines[7]);
  c.userName = Cut(name, 25);
  c.securityText = Cut(NumberText(*number(8)), 10);
  c.timeLimitMinutes = *number(9);
  auto emulation = number(10);
  door.term.ansiEnabled = !emulation || *emulation != 0;
  auto node = number(11);
  if (node && *node < 0) lines.Broken(11, "is not a node number");
  c.nodeNumber = node ? *node : 0;
  // A telnet connection corrects its own errors, so the streaming
  // protocols are safe on it.
  c.errorCorrecting = c.commType == 2;
  c.minutesBeforeDoor = 0;
  door.term.localMode = c.commType == 0;
}

}  // namespace tarnell
