// CallInfo: everything the door knows about the call it serves. Filled once at
// start-up from the drop file or the local defaults; read by everyone
// afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "serial/line_settings.h"

namespace tarnell {

struct CallInfo {
  std::string userName;      // up to 25
  std::string securityText;  // up to 10
  // 0 or more. DOOR.SYS gives its low eight bits; the other drop files give
  // the BBS's number whole (node 257 is not node 1).
  int32_t nodeNumber = 0;
  uint8_t portIndex = 0;  // 0 for COM1 ... 7 for COM8; kept, the line is found otherwise
  int32_t baudRate = 0;
  uint16_t charsPerSecond = 0;
  int32_t lockedRate = 0;  // 0: use baudRate
  Parity parity = Parity::kNone;
  uint8_t dataBits = 8;
  uint8_t stopBits = 1;
  uint8_t flowControlMode = 2;  // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
  bool errorCorrecting = false;
  int32_t timeLimitMinutes = 0;
  int32_t minutesBeforeDoor = 0;
  char defaultProtocol = 0;
  int32_t totalUploads = 0;
  int32_t totalDownloads = 0;
  int32_t uploadK = 0;
  int32_t downloadK = 0;
  std::string location;  // up to 30; DORINFOx.DEF line 9
  std::string bbsName;   // up to 30; DORINFOx.DEF line 1, BBSDEV.DRP line 15
  int16_t dailyFileLimit = 0;
  int16_t dailyKLimit = 0;
  std::string nodeWorkPath;      // ends in "/", or empty; as long as the path is
  std::string programDirectory;  // ends in "/", or empty; as long as the path is
  // How the BBS handed over the line: 0 no line (local), 1 a serial line or
  // standard I/O, 2 a socket (DOOR32.SYS line 1; a DOOR.SYS call is 1).
  uint8_t commType = 1;
  int32_t commHandle = -1;  // DOOR32.SYS line 2: the inherited socket, or -1
  // The drop file the command line or BBSDEV_DRP named (empty: looked for
  // in nodeWorkPath).
  std::string dropFilePath;
  // The caller's screen as the drop file gives it (0: not given): the size
  // the pages are made for when the line itself tells none
  // (door/screen_size.h).
  uint16_t screenColumns = 0;
  uint16_t screenRows = 0;
  // The caller's terminal speaks UTF-8 (BBSDEV.DRP line 12); encodingGiven
  // when the drop file said which, so the door does not find out itself
  // (door/caller_terminal.h).
  bool utf8 = false;
  bool encodingGiven = false;
  // The BBS wants the local screen shown (BBSDEV.DRP line 19); false runs
  // the door headless even with a terminal at hand.
  bool localDisplay = true;
};

}  // namespace tarnell
