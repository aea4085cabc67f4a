// Fuzzes the key decoding of the line editor with what a caller's terminal
// may send: NUL and ESC sequences, UTF-8, CR LF and CR NUL, cut anywhere.
//
// Input: one byte of flags (bit 0 colour, bit 1 UTF-8 caller, bit 2 through
// the door's InputLine instead of the model alone), one byte for the
// field's maximum (0 is 255), then the caller's bytes.
//
// The model alone: the bytes pass the caller's line layer and the key
// decoder (a started sequence is ended by a timeout whenever the bytes run
// out) into line editors, one per Enter; the text never outgrows the field
// and the cursor stays within it. Through the door: the same bytes arrive
// at once on a fake line, InputLine reads lines until the four minutes
// without a key end the call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "door/caller_port.h"
#include "door/fake_platform.h"
#include "door/input.h"
#include "door/keys.h"
#include "door/line_editor.h"

namespace {

void Check(const tarnell::LineEditor& e, size_t max) {
  if (e.Text().size() > max || e.Cursor() < 1 || e.Cursor() > max + 1) std::abort();
}

void Model(std::string_view bytes, bool colour, bool utf8, int maximum) {
  tarnell::FakeClock clock;
  auto inner = std::make_unique<tarnell::FakePort>(clock);
  inner->Feed(bytes);
  tarnell::CallerPort line(std::move(inner), clock, utf8);
  tarnell::KeyDecoder keys;
  size_t max = maximum <= 0 ? 255 : static_cast<size_t>(maximum);
  // An offered text, as the door offers them: never longer than the field.
  std::string offer = std::string("OFFER").substr(0, max);
  auto editor = std::make_unique<tarnell::LineEditor>(offer, maximum, colour);
  for (;;) {
    if (line.CharReady()) {
      keys.Feed(static_cast<uint8_t>(line.GetChar()));
    } else if (keys.InSequence()) {
      keys.Timeout();
    } else if (!keys.HasKey()) {
      break;
    }
    while (keys.HasKey()) {
      editor->Press(keys.TakeKey());
      Check(*editor, max);
      if (editor->Done()) editor = std::make_unique<tarnell::LineEditor>("", maximum, colour);
    }
  }
}

void ThroughTheDoor(std::string_view bytes, bool colour, bool utf8, int maximum) {
  tarnell::FakeDoor f;
  f.Remote();
  f.door.port = std::make_unique<tarnell::CallerPort>(std::move(f.door.port), f.clock, utf8);
  f.door.term.ansiEnabled = colour;
  f.line().Feed(bytes);
  size_t max = maximum <= 0 ? 255 : static_cast<size_t>(maximum);
  try {
    for (;;) {
      std::string got = tarnell::InputLine(f.door, "", maximum);
      if (got.size() > max) std::abort();
    }
  } catch (const tarnell::DoorExit&) {
    // No more keys: the inactivity limit ends the call.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool colour = data[0] & 1;
  bool utf8 = data[0] & 2;
  int maximum = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  if (data[0] & 4)
    ThroughTheDoor(bytes, colour, utf8, maximum);
  else
    Model(bytes, colour, utf8, maximum);
  return 0;
}
