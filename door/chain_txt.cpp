// CHAIN.TXT, the drop file of WWIV (32 lines and more, CR LF or LF, code
// page 437), as that BBS documents it. The door reads:
//
//    1 user number (checked)         14 1 ANSI, 0 not
//    2 user alias                    15 1 at remote, 0 local console
//    3 user real name                16 seconds left till logoff ("2225.78")
//    9 screen columns                20 the caller's rate, "KB" when local
//   10 screen lines
//   11 security level (0-255)
//
// The name is the real name, else the alias. The other lines (the sysop
// flags, directories, logs, the system's names, counters, parity, the com
// port's rate, the WWIVnet node number of line 32) are not used: line 32 is
// the BBS's network address, not its node. The node is the instance the BBS
// runs the door for, which WWIV passes in the environment as WWIV_INSTANCE;
// without it the node is 0. A file of fewer than 20 lines, or a line above
// that breaks its rule, ends the call with 106 and a line for the sysop
// naming the file, the line and the rule.
#include <cstdlib>
#include <optional>
#include <string>

#include "door/drop_file.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr int kLinesRead = 20;

// Seconds as CHAIN.TXT writes them: digits, maybe a fraction, blanks around.
std::optional<int64_t> Seconds(std::string_view text) {
  text = TrimmedField(text);
  size_t dot = text.find('.');
  auto whole = DecimalNumber(text.substr(0, dot));
  if (!whole) return std::nullopt;
  if (dot != std::string_view::npos && text.size() > dot + 1 &&
      !DecimalNumber(text.substr(dot + 1)))
    return std::nullopt;
  return *whole;
}

}  // namespace

void ReadChainTxt(Door& door, const std::string& path) {
  DropFileLines lines(door, path, kLinesRead, kLinesRead, "CHAIN.TXT");
  auto flag = [&](int n) {
    std::string_view text = TrimmedField(lines[n]);
    if (text != "0" && text != "1") lines.Broken(n, "is not 0 or 1");
    return text == "1";
  };

  CallInfo& c = door.call;
  lines.Number(1);  // the user number: checked, not kept
  std::string name = DropFileText(lines[3]);
  if (TrimmedField(name).empty()) name = DropFileText(lines[2]);
  c.userName = Cut(TrimmedField(name), 25);
  for (int n : {9, 10}) {
    int32_t size = lines.Number(n);
    if (size < 0 || size > 65535) lines.Broken(n, "is not a number from 0 to 65535");
    (n == 9 ? c.screenColumns : c.screenRows) = static_cast<uint16_t>(size);
  }
  c.securityText = Cut(NumberText(lines.Number(11)), 10);
  door.term.ansiEnabled = flag(14);
  c.commType = flag(15) ? 1 : 0;
  auto seconds = Seconds(lines[16]);
  if (!seconds) lines.Broken(16, "is not a number of seconds");
  c.timeLimitMinutes = static_cast<int32_t>(*seconds / 60);
  std::string_view rate = TrimmedField(lines[20]);
  if (UpperCaseText(rate) == "KB") {
    c.baudRate = 0;  // the local keyboard
  } else {
    auto bps = DecimalNumber(rate);
    if (!bps) lines.Broken(20, "is not a rate or KB");
    c.baudRate = *bps;
  }
  c.charsPerSecond = static_cast<uint16_t>(c.baudRate >= 10 ? c.baudRate / 10 : 0);
  const char* instance = std::getenv("WWIV_INSTANCE");
  auto node = instance ? DecimalNumber(instance) : std::nullopt;
  c.nodeNumber = node ? *node : 0;
  c.minutesBeforeDoor = 0;
  door.term.localMode = c.commType == 0;
}

}  // namespace tarnell
