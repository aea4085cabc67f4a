// Fuzzes the local ANSI interpreter with what a display screen may hold. The
// input is written in pieces (each byte's low bits choose the next piece's
// length), so sequences split between writes are covered, into a window the
// first byte chooses. The interpreter must keep the cursor inside the window,
// answer a cursor-position report with a well-formed one, and never draw
// outside the screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/ansi.h"
#include "console/screen.h"

namespace {

// ESC [ row ; col R, with both inside the screen.
bool WellFormedReport(std::string_view r) {
  if (r.size() < 6 || r.substr(0, 2) != "\x1b[" || r.back() != 'R') return false;
  size_t semi = r.find(';');
  if (semi == std::string_view::npos) return false;
  auto number = [](std::string_view digits, int max) {
    if (digits.empty() || digits.size() > 2) return false;
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= max;
  };
  return number(r.substr(2, semi - 2), tarnell::Screen::kRows) &&
         number(r.substr(semi + 1, r.size() - semi - 2), tarnell::Screen::kCols);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tarnell::Screen screen;
  switch (data[0] % 3) {
    case 0:
      break;  // the whole screen
    case 1:
      screen.SetWindow(1, 1, 80, 23);  // the caller's rows, as in a call
      break;
    default:
      screen.SetWindow(20, 5, 40, 9);  // a small box
      break;
  }
  tarnell::AnsiInterpreter ansi(screen);
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  bool bad = false;
  auto reply = [&bad](std::string_view r) {
    if (!WellFormedReport(r)) bad = true;
  };
  const tarnell::TextWindow& w = screen.Window();
  for (size_t i = 0; i < in.size();) {
    size_t n = 1 + static_cast<uint8_t>(in[i]) % 9;
    std::string_view piece = in.substr(i, n);
    ansi.AnsiWrite(piece, reply);
    i += piece.size();
    if (bad) std::abort();
    if (screen.CursorCol() < w.left || screen.CursorCol() > w.right || screen.CursorRow() < w.top ||
        screen.CursorRow() > w.bottom)
      std::abort();
  }
  screen.TakeBells();
  return 0;
}
