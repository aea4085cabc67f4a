// Opening the caller's line on Linux: the door's standard input and output,
// as the BBS packages hand a native door its caller, or the device that the
// environment variable TARNELL_LINE names (a serial port or a pty).
#pragma once

#include "door/door.h"

namespace tarnell {

class StdioLineOpener final : public LineOpener {
 public:
  explicit StdioLineOpener(Clock& clock) : clock_(clock) {}
  std::unique_ptr<Port> Open(const LineSettings& settings, int& status) override;
  // The descriptor of the line once opened, or -1.
  int LineFd() const { return lineFd_; }

 private:
  Clock& clock_;
  int lineFd_ = -1;
};

}  // namespace tarnell
