// Fuzzes a displayed line on its way to the caller: the macros are filled in
// (with @PAUSE@ answered by the caller's scripted keys) and the result goes
// out as a display sends it (through the @-code interpreter, or as an ANSI
// screen's line), on a door built from fakes.
//
// Input: one byte of flags (bit 0 colour, bit 1 output stopped, bit 2 info
// screen, bit 3 an ANSI screen's line), then the line up to the first NUL
// byte (at most 255 bytes), then the keys the caller sends a second later.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/display.h"
#include "door/fake_platform.h"
#include "door/macros.h"
#include "door/output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string line = rest.substr(0, std::min<size_t>(nul, 255));
  std::string keys = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

  tarnell::FakeDoor f;
  tarnell::FakePort& port = f.Remote();
  tarnell::Door& d = f.door;
  d.call.userName = "JOHN @USER@ SMITH";  // a value holding a name
  d.call.timeLimitMinutes = 60;
  d.program.version = "1.00 IM";
  d.term.ansiEnabled = flags & 1;
  d.term.infoScreenShown = flags & 4;
  tarnell::SetStaticMacros(d);
  tarnell::RefreshMacros(d);
  if (flags & 2) tarnell::StopOutput(d);
  port.Feed(keys, f.clock.MonotonicMs() + 1000);
  try {
    tarnell::ShownLine shown = tarnell::LineToShow(d, line, tarnell::OutputFlow(d));
    const tarnell::ExpandedLine& expanded = shown.line;
    if (expanded.text.size() > 255 || expanded.literal.size() != expanded.text.size()) std::abort();
    tarnell::Flow flow =
        (flags & 8) ? tarnell::SendAnsiLine(d, expanded) : tarnell::SendCodedLine(d, expanded);
    // Output once cut short stays so until a key is read.
    if (shown.flow == tarnell::Flow::kCutShort && flow != tarnell::Flow::kCutShort) std::abort();
  } catch (const tarnell::DoorExit&) {
    // A pause prompt left unanswered ends the call after four minutes.
  }
  return 0;
}
