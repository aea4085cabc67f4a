// DORINFOx.DEF, the drop file of many older BBS packages: 13 lines, CR LF
// or LF, code page 437. x names the node: DORINFO1.DEF is node 1, 1-9 the
// nodes 1-9, 0 node 10, A-Z the nodes 11-36.
//
//   1 BBS name                     7 caller's first name
//   2 sysop's first name           8 caller's last name
//   3 sysop's last name            9 caller's location
//   4 port: COM0 local, COMn       10 graphics: 0 none, 1 ANSI, 2 ANSI
//   5 rate, "38400 BAUD,N,8,1"     11 security level
//   6 unused (0)                   12 minutes left
//                                  13 FOSSIL flag (not used; may be missing)
//
// Lines 2, 3, 6 and 13 are not used. A file of fewer than twelve lines, or a
// line below that breaks its rule, ends the call with 106 and a line for
// the sysop naming the file, the line and the rule.
#include <optional>
#include <string>

#include "door/drop_file.h"
#include "door/drop_file_lookup.h"
#include "support/files.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr int kLinesRead = 12;

// "COMn" (a colon after it allowed): n, or nullopt.
std::optional<int32_t> ComPort(std::string_view line) {
  line = TrimmedField(line);
  if (!line.empty() && line.back() == ':') line.remove_suffix(1);
  if (line.size() < 4 || UpperCaseText(line.substr(0, 3)) != "COM") return std::nullopt;
  return DecimalNumber(line.substr(3));
}

// "38400 BAUD,N,8,1": the rate, and the parity, data bits and stop bits
// when they follow. False when the line is no such thing.
bool ReadRate(std::string_view line, CallInfo& c) {
  line = TrimmedField(line);
  size_t comma = line.find(',');
  std::string_view rate = TrimmedField(line.substr(0, comma));
  if (rate.size() > 4 && UpperCaseText(rate.substr(rate.size() - 4)) == "BAUD")
    rate = TrimmedField(rate.substr(0, rate.size() - 4));
  auto bps = DecimalNumber(rate);
  if (!bps) return false;
  c.baudRate = *bps;
  c.charsPerSecond = static_cast<uint16_t>(*bps >= 10 ? *bps / 10 : 0);
  if (comma == std::string_view::npos) return true;
  std::string rest = UpperCaseText(line.substr(comma + 1));
  if (rest.size() != 5 || rest[1] != ',' || rest[3] != ',') return false;
  const std::string parities = "NOEMS";
  size_t parity = parities.find(rest[0]);
  if (parity == std::string::npos || (rest[2] != '7' && rest[2] != '8') ||
      (rest[4] != '1' && rest[4] != '2'))
    return false;
  c.parity = static_cast<Parity>(parity);
  c.dataBits = static_cast<uint8_t>(rest[2] - '0');
  c.stopBits = static_cast<uint8_t>(rest[4] - '0');
  return true;
}

}  // namespace

void ReadDorInfoDef(Door& door, const std::string& path) {
  DropFileLines lines(door, path, kLinesRead, kLinesRead, "DORINFOx.DEF");

  CallInfo& c = door.call;
  c.bbsName = Cut(DropFileText(lines[1]), 30);
  auto port = ComPort(lines[4]);
  if (!port) lines.Broken(4, "is not COM0 (local) or COMn");
  c.commType = *port == 0 ? 0 : 1;
  if (*port > 0) c.portIndex = static_cast<uint8_t>(*port > 256 ? 255 : *port - 1);
  if (!ReadRate(lines[5], c)) lines.Broken(5, "is not a rate such as 38400 BAUD,N,8,1");
  std::string first(TrimmedField(DropFileText(lines[7])));
  std::string last(TrimmedField(DropFileText(lines[8])));
  c.userName = Cut(last.empty() ? first : first + " " + last, 25);
  c.location = Cut(DropFileText(lines[9]), 30);
  door.term.ansiEnabled = lines.Number(10) != 0;
  c.securityText = Cut(NumberText(lines.Number(11)), 10);
  c.timeLimitMinutes = lines.Number(12);
  c.nodeNumber = DorInfoNode(FileNameOf(path));
  c.minutesBeforeDoor = 0;
  door.term.localMode = c.commType == 0;
}

}  // namespace tarnell
