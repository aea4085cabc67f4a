// Finding out whether the caller's terminal decodes UTF-8, by asking it.
//
// The probe asks for the cursor position (ESC [6n, answered ESC [row;colR by
// every terminal of the ANSI family), writes U+00E9 in its UTF-8 form (the
// two bytes C3h A9h) and asks again. A terminal that decodes UTF-8 shows one
// character and the cursor moved one column; a code-page-437 terminal shows
// two glyphs (and so does any other 8-bit one) and it moved two. The
// characters are rubbed out again at once (backspace, blank, backspace, one
// for each column moved), so the first screen after it starts on a clean
// line where the probe began.
//
// The answers come back among whatever the caller types meanwhile: the
// reader takes them out byte by byte, wherever a read cuts them, and keeps
// every other byte in order for the door to take as keys afterwards. A
// terminal that answers nothing is given kProbeWaitMs in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "serial/line_waits.h"
#include "serial/port.h"
#include "support/clock.h"

namespace tarnell {

// The two cursor reports the probe asks for, read from the caller's bytes.
class CursorReportReader {
 public:
  // Bytes the caller typed during the probe that are kept for the door.
  static constexpr size_t kTypedMax = 256;
  // The longest report: ESC [ and two numbers of up to 5 digits each.
  static constexpr size_t kReportMax = 16;

  struct Report {
    int row = 0;
    int col = 0;
  };

  // One byte from the caller.
  void Feed(uint8_t byte);
  // The probe is over: a sequence left half-way was the caller's keys.
  void Finish();

  int Reports() const { return reports_; }
  const Report& First() const { return first_; }
  const Report& Second() const { return second_; }
  // What the caller typed, in order, reports taken out.
  const std::string& Typed() const { return typed_; }
  bool TypedFull() const { return typed_.size() >= kTypedMax; }

 private:
  void Keep(std::string_view bytes);
  std::optional<Report> Parse() const;
  std::string pending_;  // a report under way, ESC first (at most kReportMax)
  std::string typed_;    // at most kTypedMax
  int reports_ = 0;
  Report first_, second_;
};

struct ProbeResult {
  bool answered = false;  // both reports came
  bool utf8 = false;      // the character took one column
  std::string typed;      // the caller's keys that came meanwhile
};

constexpr int64_t kProbeWaitMs = 1000;
// The probe's bytes, as they go out.
inline constexpr std::string_view kProbeBytes = "\x1b[6n\xc3\xa9\x1b[6n";

// Runs the probe on the caller's raw line (no text layer over it yet). With
// keepWaiting, the wait goes on after the answers for as long as it says
// (the line's telnet terminal type, still on its way), within the same
// kProbeWaitMs; nullopt when the line went. It blocks in `waits` (null:
// on the line alone).
std::optional<ProbeResult> RunCursorProbe(Port& line, Clock& clock,
                                          const std::function<bool()>& keepWaiting,
                                          LineWaits* waits = nullptr);

}  // namespace tarnell
