/*
 * Turns monitor messages into bytes and back, with one table of length limits serving both
 * directions. A sender builds a payload and passes it to EncodeFrame, which adds the header; a
 * receiver feeds its stream to FrameReader, whose Next checks type and length only. What the
 * payload says is checked afterwards by DecodeStatus, ApplyCells or ValidKeys, so a frame that
 * Next returned can still be refused. EncodeCells and ApplyCells must keep to the same run layout,
 * because a monitor's screen is built up from the runs it has applied.
 */
#include "door/monitor_protocol.h"

#include <algorithm>

#include "console/keyboard.h"

namespace tarnell {
namespace {

constexpr size_t kHelloPayload = 6;
// Version, four bytes of seconds, then three texts of at most a length byte and 255 bytes each: 1
// + 4 + 768 = 773.
constexpr size_t kMaxStatusPayload = 1 + 4 + 3 * 256;

// The longest payload each type may carry, and the shortest; 0 for a type
// nobody sends.
size_t MaxPayload(uint8_t type) {
  switch (static_cast<MonitorMsg>(type)) {
    case MonitorMsg::kHello:
      return kHelloPayload;
    case MonitorMsg::kKeys:
      return kMaxKeysPayload;
    case MonitorMsg::kStatus:
      return kMaxStatusPayload;
    case MonitorMsg::kCells:
      return kMaxCellsPayload;
    case MonitorMsg::kEnd:
      return kMaxEndPayload;
  }
  // FrameReader::Next takes a maximum of 0 as an unknown type. The minimum can't serve for that
  // test, since an end frame may be empty.
  return 0;
}

size_t MinPayload(uint8_t type) {
  switch (static_cast<MonitorMsg>(type)) {
    case MonitorMsg::kHello:
      return kHelloPayload;
    case MonitorMsg::kKeys:
      return 1;
    case MonitorMsg::kStatus:
      // Three empty texts still take a length byte each.
      return 1 + 4 + 3;
    case MonitorMsg::kCells:
      return 3;
    case MonitorMsg::kEnd:
      return 0;
  }
  return 0;
}

// The cut at 255 keeps the length within its one byte; a longer text would announce a wrapped
// count and shift every field after it.
void PutText(std::string& out, std::string_view text) {
  text = text.substr(0, 255);
  out.push_back(static_cast<char>(text.size()));
  out.append(text);
}

// Takes one length-prefixed text off the front of `in`. When the text is not all there, both
// arguments are left as they were.
bool TakeText(std::string_view& in, std::string& text) {
  if (in.empty()) return false;
  size_t n = static_cast<uint8_t>(in[0]);
  if (in.size() < 1 + n) return false;
  text.assign(in.substr(1, n));
  in.remove_prefix(1 + n);
  return true;
}

}  // namespace

std::string EncodeFrame(MonitorMsg type, std::string_view payload) {
  // Cut before the length is written, so that header and payload agree. A full status of 773 bytes
  // gets the length bytes 3 and 5 (3 * 256 + 5).
  payload = payload.substr(0, MaxPayload(static_cast<uint8_t>(type)));
  std::string out;
  out.reserve(kFrameHeader + payload.size());
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(payload.size() >> 8));
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  out.append(payload);
  return out;
}

std::string EncodeHello(char mode) {
  std::string p(kMonitorMagic);
  p.push_back(static_cast<char>(kMonitorVersion));
  p.push_back(mode);
  return EncodeFrame(MonitorMsg::kHello, p);
}

std::string EncodeStatus(const MonitorStatus& status) {
  std::string p;
  p.push_back(static_cast<char>(kMonitorVersion));
  // Time that has run out below zero goes out as 0, and the upper clamp keeps the value within the
  // four bytes sent.
  auto left = static_cast<uint32_t>(std::clamp<int64_t>(status.secondsLeft, 0, INT32_MAX));
  for (int shift = 24; shift >= 0; shift -= 8)
    p.push_back(static_cast<char>((left >> shift) & 0xFF));
  PutText(p, status.node);
  PutText(p, status.user);
  PutText(p, status.activity);
  return EncodeFrame(MonitorMsg::kStatus, p);
}

std::optional<MonitorStatus> DecodeStatus(std::string_view p) {
  if (p.size() < 5) return std::nullopt;
  MonitorStatus s;
  uint32_t left = 0;
  // Without the cast a byte above 127 could be a negative char, whose sign bits would overwrite
  // the bytes shifted in before it.
  for (int i = 1; i <= 4; ++i) left = (left << 8) | static_cast<uint8_t>(p[static_cast<size_t>(i)]);
  s.secondsLeft = left;
  p.remove_prefix(5);
  if (!TakeText(p, s.node) || !TakeText(p, s.user) || !TakeText(p, s.activity)) return std::nullopt;
  return s;
}

std::string EncodeCells(const Screen::CellArray& before, const Screen::CellArray& now,
                        int cursorRow, int cursorCol, Screen::CursorShape shape, bool full) {
  std::string p;
  p.push_back(static_cast<char>(cursorRow));
  p.push_back(static_cast<char>(cursorCol));
  p.push_back(static_cast<char>(shape));
  for (int r = 0; r < Screen::kRows; ++r) {
    const Cell* a = &before[static_cast<size_t>(r * Screen::kCols)];
    const Cell* b = &now[static_cast<size_t>(r * Screen::kCols)];
    int first = 0, last = Screen::kCols - 1;
    // With changes at indexes 4 and 9 the run is column 5, count 6, and the unchanged cells
    // between them go along. The search from the right needs no bound of its own: it stops at
    // `first` at the latest, which is known to differ.
    if (!full) {
      while (first < Screen::kCols && a[first] == b[first]) ++first;
      if (first == Screen::kCols) continue;
      while (a[last] == b[last]) --last;
    }
    p.push_back(static_cast<char>(r + 1));
    p.push_back(static_cast<char>(first + 1));
    p.push_back(static_cast<char>(last - first + 1));
    for (int c = first; c <= last; ++c) {
      p.push_back(static_cast<char>(b[c].ch));
      p.push_back(static_cast<char>(b[c].attr));
    }
  }
  return EncodeFrame(MonitorMsg::kCells, p);
}

bool ApplyCells(std::string_view p, Screen& screen) {
  if (p.size() < 3) return false;
  int row = static_cast<uint8_t>(p[0]), col = static_cast<uint8_t>(p[1]);
  int shape = static_cast<uint8_t>(p[2]);
  if (row < 1 || row > Screen::kRows || col < 1 || col > Screen::kCols || shape > 2) return false;
  p.remove_prefix(3);
  while (!p.empty()) {
    if (p.size() < 3) return false;
    int r = static_cast<uint8_t>(p[0]), c = static_cast<uint8_t>(p[1]);
    size_t n = static_cast<uint8_t>(p[2]);
    // The run must end inside its row and have all its cells present before the first one is
    // written. Starting at the last column, a count of 1 passes and a count of 2 is refused.
    if (r < 1 || r > Screen::kRows || c < 1 || n < 1 ||
        c - 1 + static_cast<int>(n) > Screen::kCols || p.size() < 3 + 2 * n)
      return false;
    for (size_t i = 0; i < n; ++i) {
      Cell& cell = screen.At(r, c + static_cast<int>(i));
      cell.ch = static_cast<uint8_t>(p[3 + 2 * i]);
      cell.attr = static_cast<uint8_t>(p[4 + 2 * i]);
    }
    p.remove_prefix(3 + 2 * n);
  }
  // The window is the whole screen on the monitor's side, so the cursor can
  // go anywhere the door's can.
  screen.GotoXY(col, row);
  screen.SetCursorShape(static_cast<Screen::CursorShape>(shape));
  screen.Touch();
  return true;
}

bool ValidKeys(std::string_view p) {
  if (p.empty() || p.size() > kMaxKeysPayload) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != 0) continue;
    // Steps onto the scan code, so the loop's own step then passes the whole pair. A 0 at the very
    // end is refused, or the key's second half would be taken from whatever comes next.
    if (++i == p.size()) return false;
    switch (static_cast<uint8_t>(p[i])) {
      case kScanF6:
      case kScanF7:
      case kScanF8:
      case kScanF9:
      case kScanF10:
      case kScanLeft:
      case kScanRight:
      case kScanDel:
      case kScanCtrlPgDn:
        break;
      default:
        return false;
    }
  }
  return true;
}

// Call it until it returns nullopt: one Append may complete several frames, and each call takes
// out one. After a malformed header nothing more is returned, since the start of the next frame
// can no longer be found.
std::optional<MonitorFrame> FrameReader::Next() {
  if (malformed_ || buffer_.size() < kFrameHeader) return std::nullopt;
  auto type = static_cast<uint8_t>(buffer_[0]);
  size_t len = (size_t{static_cast<uint8_t>(buffer_[1])} << 8) | static_cast<uint8_t>(buffer_[2]);
  size_t max = MaxPayload(type);
  if (max == 0 || len > max || len < MinPayload(type)) {
    malformed_ = true;
    return std::nullopt;
  }
  if (buffer_.size() < kFrameHeader + len) return std::nullopt;
  MonitorFrame f{static_cast<MonitorMsg>(type), buffer_.substr(kFrameHeader, len)};
  buffer_.erase(0, kFrameHeader + len);
  return f;
}

}  // namespace tarnell
