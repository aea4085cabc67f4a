// The wire format between a running door and `quillan monitor`, over the
// door's Unix-domain socket. Version 1.
//
// Every message is a frame: type (1 byte), payload length (2 bytes,
// big-endian), payload. Each type has its own length limits; a frame of an
// unknown type or outside its limits is malformed, and the side that reads
// it closes the connection.
//
// Monitor to door:
//   'H' hello   "QMON", version (1), mode ('A' attach, 'L' list): exactly 6
//               bytes, the first and only hello of a connection.
//   'K' keys    1-64 bytes of PC keys as the local keyboard gives them: an
//               ordinary key is its byte (1-255), an extended key is 0 and
//               its scan code, both in the same frame.
// Door to monitor:
//   'S' status  version (1), seconds left (4, big-endian), then node, user
//               and activity, each a length byte and that many bytes.
//   'C' cells   cursor row, cursor column (1-based), cursor shape (0 hidden,
//               1 normal, 2 insert), then runs to the end of the payload:
//               row, column, count (1 byte each), count cells of character
//               (code page 437) and attribute. A run stays inside its row.
//   'E' end     why the connection ends (the call is over, too many
//               monitors, a version the door does not speak): up to 255
//               bytes of text. The door closes the connection after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace tarnell {

constexpr uint8_t kMonitorVersion = 1;
constexpr std::string_view kMonitorMagic = "QMON";

enum class MonitorMsg : uint8_t {
  kHello = 'H',
  kKeys = 'K',
  kStatus = 'S',
  kCells = 'C',
  kEnd = 'E',
};

constexpr size_t kFrameHeader = 3;
constexpr size_t kMaxKeysPayload = 64;
constexpr size_t kMaxEndPayload = 255;
// A whole screen: the cursor, then one run per row.
constexpr size_t kMaxCellsPayload = 3 + Screen::kRows * (3 + 2 * Screen::kCols);

struct MonitorFrame {
  MonitorMsg type;
  std::string payload;
};

struct MonitorStatus {
  int64_t secondsLeft = 0;
  std::string node;      // "3", or "LOCAL"
  std::string user;      // the caller's name
  std::string activity;  // "menu", "reading", "download", ...
};

// Frames one message (the payload is cut to its type's limit).
std::string EncodeFrame(MonitorMsg type, std::string_view payload);
std::string EncodeHello(char mode);
std::string EncodeStatus(const MonitorStatus& status);
std::optional<MonitorStatus> DecodeStatus(std::string_view payload);
// The rows of `now` that differ from `before` as runs (from a row's first
// changed cell to its last), with now's cursor; every row when full.
std::string EncodeCells(const Screen::CellArray& before, const Screen::CellArray& now,
                        int cursorRow, int cursorCol, Screen::CursorShape shape, bool full);
// Writes the runs into the screen's cells and moves its cursor; false (and
// the screen as far as it got) when the payload is malformed.
bool ApplyCells(std::string_view payload, Screen& screen);
// True when the keys payload is well formed: each 0 followed by a known
// extended key's scan code.
bool ValidKeys(std::string_view payload);

// Collects bytes from a stream and cuts them into frames, checking every
// type's limits as soon as the header has arrived.
class FrameReader {
 public:
  void Append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame, or nullopt (then Malformed() tells whether what
  // has arrived can never become one).
  std::optional<MonitorFrame> Next();
  bool Malformed() const { return malformed_; }
  size_t Buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  bool malformed_ = false;
};

}  // namespace tarnell
