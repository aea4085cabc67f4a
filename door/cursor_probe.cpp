#include "door/cursor_probe.h"

#include <algorithm>
#include <functional>

namespace tarnell {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int64_t kKeepWaitingSliceMs = 25;

// What erases the probe's characters: the cursor back over them, blanks,
// and back again. Without answers the terminal is taken as one that showed
// two glyphs, the code-page-437 terminal the door then serves.
std::string_view Erase(int columns) {
  return columns == 1 ? "\b \b" : "\b\b  \b\b";
}

}  // namespace

void CursorReportReader::Keep(std::string_view bytes) {
  size_t room = kTypedMax - std::min(kTypedMax, typed_.size());
  typed_.append(bytes.substr(0, room));
}

std::optional<CursorReportReader::Report> CursorReportReader::Parse() const {
  // ESC [ digits ; digits R
  size_t semi = pending_.find(';');
  if (semi == std::string::npos || semi < 3 || semi + 2 >= pending_.size()) return std::nullopt;
  Report r;
  for (size_t i = 2; i < semi; ++i) {
    if (pending_[i] < '0' || pending_[i] > '9') return std::nullopt;
    r.row = r.row * 10 + (pending_[i] - '0');
  }
  for (size_t i = semi + 1; i + 1 < pending_.size(); ++i) {
    if (pending_[i] < '0' || pending_[i] > '9') return std::nullopt;
    r.col = r.col * 10 + (pending_[i] - '0');
  }
  return r;
}

void CursorReportReader::Feed(uint8_t byte) {
  char c = static_cast<char>(byte);
  if (pending_.empty()) {
    if (byte == kEsc && reports_ < 2)
      pending_.push_back(c);
    else
      Keep(std::string_view(&c, 1));
    return;
  }
  bool fits = pending_.size() < kReportMax;
  bool inReport = pending_.size() == 1 ? byte == '['
                                       : (byte >= '0' && byte <= '9') || byte == ';' || byte == 'R';
  if (!fits || !inReport) {
    // Not a report after all: the caller's own keys (a cursor key, ESC).
    Keep(pending_);
    pending_.clear();
    Feed(byte);
    return;
  }
  pending_.push_back(c);
  if (byte != 'R') return;
  std::optional<Report> r = Parse();
  if (!r) {
    Keep(pending_);
  } else if (++reports_ == 1) {
    first_ = *r;
  } else {
    second_ = *r;
  }
  pending_.clear();
}

void CursorReportReader::Finish() {
  Keep(pending_);
  pending_.clear();
}

std::optional<ProbeResult> RunCursorProbe(Port& line, Clock& clock,
                                          const std::function<bool()>& keepWaiting,
                                          LineWaits* waits) {
  LineWaits lineOnly;
  LineWaits& wait = waits ? *waits : lineOnly;
  int64_t deadline = clock.MonotonicMs() + kProbeWaitMs;
  if (line.PutString(kProbeBytes) < kProbeBytes.size()) return ProbeResult{};
  // The call's wait may come back early (a monitor, a key): looked at again
  // until the probe is out or its time is.
  for (int64_t left = kProbeWaitMs; line.OutputWaiting() > 0 && left > 0;
       left = deadline - clock.MonotonicMs())
    if (!wait.ForOutput(line, 0, left)) return std::nullopt;
  CursorReportReader reader;
  for (;;) {
    bool answered = reader.Reports() >= 2;
    if ((answered && !(keepWaiting && keepWaiting())) || reader.TypedFull()) break;
    int64_t left = deadline - clock.MonotonicMs();
    if (left <= 0) break;
    // Waiting on for the line (a telnet client's terminal type) is looked
    // at a slice at a time: what it waits for is no data byte, and a read
    // returns only with one.
    int c = wait.ForByte(line, answered ? std::min(left, kKeepWaitingSliceMs) : left);
    if (c == kReadLineGone) return std::nullopt;
    if (c >= 0) reader.Feed(static_cast<uint8_t>(c));
  }
  reader.Finish();
  ProbeResult result;
  result.typed = reader.Typed();
  result.answered = reader.Reports() >= 2 && reader.First().row == reader.Second().row;
  int moved = result.answered ? reader.Second().col - reader.First().col : 2;
  result.utf8 = result.answered && moved == 1;
  line.PutString(Erase(moved));
  return result;
}

}  // namespace tarnell
