// BBSDEV.DRP, format 1.x: 19 lines of UTF-8 (no byte-order mark), CR LF
// ended (LF accepted); a higher minor version may append lines, which are
// ignored. A bare CR, a byte-order mark or invalid UTF-8 makes the file
// malformed, as does any line below that breaks its rule.
//
//    1 format version MAJOR.MINOR, major 1     11 forced logoff, RFC 3339 UTC
//    2 communications: local, stdio, socket        ("...Z"; empty: none)
//    3 its parameter: the socket's descriptor  12 character encoding (IANA)
//      for socket, empty otherwise             13 language tag
//    4 user alias (not empty)                  14 BBS software and version
//    5 unique user key (not empty)             15 board name (not empty)
//    6 screen width   } 1-65535                16 sysop alias
//    7 screen height  }                        17 access level: number, sysop
//    8 ANSI Y/N                                18 node number (0 or more)
//    9 RIP Y/N                                 19 show a local display Y/N
//   10 terminal version (may be empty)
//
// The text fields the door shows (alias, board name) are turned into code
// page 437, the door's own, with "?" for what it lacks. A malformed file
// ends the call with 106 and a line for the sysop naming the line and the
// rule; serial, winserial, uart and fossil lines are refused the same way.
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "door/drop_file.h"
#include "support/files.h"
#include "support/text.h"
#include "support/utf8.h"

namespace tarnell {
namespace {

constexpr int kLines = 19;
// A BBSDEV.DRP is a few hundred bytes; more than this is no drop file.
constexpr size_t kMaxBytes = 64 * 1024;

// The file whole, at most kMaxBytes + 1 bytes of it, or the errno it could
// not be read with.
Result<std::string, int> ReadBounded(const std::string& path, FileOps& files) {
  auto fd = OpenForReading(path, Links::kFollow, files);
  if (!fd) return Failed(fd.error());
  return ReadAtMost(fd->get(), kMaxBytes, files);
}

// The lines, or what makes the file malformed.
struct Split {
  std::vector<std::string> lines;
  std::string problem;
};

Split SplitLines(const std::string& data) {
  Split s;
  if (data.size() > kMaxBytes) {
    s.problem = "is larger than 64 KiB, no BBSDEV.DRP";
    return s;
  }
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    s.problem = "starts with a byte-order mark";
    return s;
  }
  std::string line;
  for (size_t i = 0; i < data.size();) {
    int number = static_cast<int>(s.lines.size()) + 1;
    if (data[i] == '\n' || (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')) {
      i += data[i] == '\r' ? 2 : 1;
      s.lines.push_back(std::move(line));
      line.clear();
      continue;
    }
    if (data[i] == '\r') {
      s.problem = "line " + NumberText(number) + " ends in a bare CR";
      return s;
    }
    size_t at = i;
    if (!NextUtf8(data, i)) {
      s.problem = "line " + NumberText(number) + " is not valid UTF-8";
      return s;
    }
    line.append(data, at, i - at);
  }
  if (!line.empty()) s.lines.push_back(std::move(line));
  return s;
}

// UTF-8 text as code page 437, "?" for a character it does not have.
std::string Cp437Text(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    auto c = NextUtf8(utf8, i);
    int b = c ? UnicodeToCp437(*c) : -1;
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

bool IsYesNo(std::string_view s) {
  return s == "Y" || s == "N";
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" as seconds since 1970; nullopt when it is
// no such time.
std::optional<int64_t> UtcSeconds(std::string_view s) {
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    auto v = DecimalNumber(s.substr(at, n));
    return v ? std::optional<int>(*v) : std::nullopt;
  };
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':')
    return std::nullopt;
  size_t end = 19;
  if (s[end] == '.') {
    ++end;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == 20) return std::nullopt;
  }
  if (end + 1 != s.size() || (s[end] != 'Z' && s[end] != 'z')) return std::nullopt;
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
  auto h = digits(11, 2), mi = digits(14, 2), sec = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !sec || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 ||
      *mi > 59 || *sec > 60)
    return std::nullopt;
  struct tm t {};
  t.tm_year = *y - 1900;
  t.tm_mon = *mo - 1;
  t.tm_mday = *d;
  t.tm_hour = *h;
  t.tm_min = *mi;
  t.tm_sec = *sec == 60 ? 59 : *sec;  // a leap second counts as its minute's last
  int64_t when = timegm(&t);
  if (t.tm_mday != *d) return std::nullopt;  // the 31st of a shorter month
  return when;
}

// The door's clock as seconds since 1970.
int64_t NowSeconds(Clock& clock) {
  LocalTime now = clock.Now();
  struct tm t {};
  t.tm_year = now.year - 1900;
  t.tm_mon = now.month - 1;
  t.tm_mday = now.day;
  t.tm_hour = now.hour;
  t.tm_min = now.minute;
  t.tm_sec = now.second;
  t.tm_isdst = -1;
  return mktime(&t);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

class Reader {
 public:
  Reader(Door& door, const std::string& path, std::vector<std::string> lines)
      : door_(door), c_(door.call), path_(path), lines_(std::move(lines)) {}
  void Read();

 private:
  const std::string& Line(int n) const { return lines_[static_cast<size_t>(n - 1)]; }
  [[noreturn]] void Break(int n, const std::string& rule) {
    MalformedDropFile(door_, path_, "line " + NumberText(n) + " " + rule);
  }
  void Communications();
  void Caller();
  void TimeLimit();
  void Encoding();
  void Board();

  Door& door_;
  CallInfo& c_;
  const std::string& path_;
  std::vector<std::string> lines_;
};

void Reader::Read() {
  const std::string& version = Line(1);
  size_t dot = version.find('.');
  if (dot == std::string::npos || version.substr(0, dot) != "1" ||
      !DecimalNumber(std::string_view(version).substr(dot + 1)))
    Break(1, "is not format version 1.x");
  Communications();
  Caller();
  TimeLimit();
  Encoding();
  Board();
  c_.minutesBeforeDoor = 0;
}

void Reader::Communications() {
  const std::string& type = Line(2);
  const std::string& parameter = Line(3);
  if (type == "serial" || type == "winserial" || type == "uart" || type == "fossil")
    Break(2, "names a " + type + " line, which the door cannot use (local, stdio or socket)");
  if (type != "local" && type != "stdio" && type != "socket")
    Break(2, "is not local, stdio or socket");
  if (type == "socket") {
    auto fd = DecimalNumber(parameter);
    if (!fd) Break(3, "is not the socket's descriptor number");
    c_.commType = 2;
    c_.commHandle = *fd;
    // A telnet connection corrects its own errors, as for DOOR32.SYS.
    c_.errorCorrecting = true;
  } else {
    if (!parameter.empty()) Break(3, "is not empty, as it must be for " + type);
    c_.commType = type == "local" ? 0 : 1;
  }
  door_.term.localMode = c_.commType == 0;
}

void Reader::Caller() {
  std::string alias = DropFileText(Cp437Text(Line(4)));
  if (TrimmedField(alias).empty()) Break(4, "is empty: it is the user's alias");
  c_.userName = Cut(alias, 25);
  if (Line(5).empty()) Break(5, "is empty: it is the user's unique key");
  for (int n : {6, 7}) {
    auto size = DecimalNumber(Line(n));
    if (!size || *size < 1 || *size > 65535) Break(n, "is not a number from 1 to 65535");
    (n == 6 ? c_.screenColumns : c_.screenRows) = static_cast<uint16_t>(*size);
  }
  for (int n : {8, 9})
    if (!IsYesNo(Line(n))) Break(n, "is not Y or N");
  door_.term.ansiEnabled = Line(8) == "Y";
  const std::string& level = Line(17);
  if (!DecimalNumber(level) && Lower(level) != "sysop") Break(17, "is not a number or sysop");
  c_.securityText = Cut(level, 10);
  auto node = DecimalNumber(Line(18));
  if (!node) Break(18, "is not a node number (0 or more)");
  c_.nodeNumber = *node;
  if (!IsYesNo(Line(19))) Break(19, "is not Y or N");
  c_.localDisplay = Line(19) == "Y";
}

void Reader::TimeLimit() {
  const std::string& logoff = Line(11);
  if (logoff.empty()) {
    c_.timeLimitMinutes = 300;  // none given: as long as a local test call
    return;
  }
  auto when = UtcSeconds(logoff);
  if (!when) Break(11, "is not an RFC 3339 UTC time such as 2026-12-21T10:35:20Z");
  int64_t left = *when - NowSeconds(door_.clock());
  if (left <= 0) Break(11, "is a forced logoff time already past");
  c_.timeLimitMinutes = static_cast<int32_t>(std::min<int64_t>(left / 60, INT32_MAX));
}

void Reader::Encoding() {
  std::string encoding = Lower(Line(12));
  c_.encodingGiven = true;
  if (encoding == "utf-8" || encoding == "csutf8") {
    c_.utf8 = true;
    return;
  }
  for (const char* cp437 : {"ibm437", "cp437", "437", "cspc8codepage437"})
    if (encoding == cp437) return;
  SysopLine(door_, path_ + " line 12: the character encoding \"" + DropFileText(Line(12)) +
                       "\" is not one the door speaks; it sends code page 437.");
}

void Reader::Board() {
  std::string board = DropFileText(Cp437Text(Line(15)));
  if (TrimmedField(board).empty()) Break(15, "is empty: it is the board's name");
  c_.bbsName = Cut(board, 30);
}

}  // namespace

void ReadBbsDevDrp(Door& door, const std::string& path) {
  auto data = ReadBounded(path, door.files());
  if (!data) UnreadableDropFile(door, path, data.error(), path);
  Split split = SplitLines(*data);
  if (!split.problem.empty()) MalformedDropFile(door, path, split.problem);
  if (split.lines.size() < kLines)
    MalformedDropFile(door, path,
                      "only " + NumberText(static_cast<int64_t>(split.lines.size())) +
                          " lines, BBSDEV.DRP needs 19");
  Reader(door, path, std::move(split.lines)).Read();
}

}  // namespace tarnell
