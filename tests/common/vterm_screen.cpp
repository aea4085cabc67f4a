/*
 * Wraps a libvterm terminal so that tests can feed it bytes and query the result. Feed passes the
 * bytes on, decoded first for CP437, and libvterm updates its cells and cursor and hands its
 * answers to a callback that gathers them in replies_. The text queries all rest on CellChars,
 * which turns one cell into UTF-8. Public positions count from 1 and libvterm's from 0, so the
 * conversion happens at the calls into CellChars and libvterm.
 */
#include "tests/common/vterm_screen.h"

#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/utf8.h"

namespace qtest {
namespace {

// Code page 437, bytes 80h-FFh, as Unicode.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Appends, because several answers may come before TakeReplies is called. user is the address of
// replies_, so the VtermScreen must stay where it was built.
void CollectOutput(const char* bytes, size_t len, void* user) {
  static_cast<std::string*>(user)->append(bytes, len);
}

// The default colours are tested first: libvterm marks them with a flag beside the colour's own
// type, so they could otherwise pass for a palette colour.
int MapColour(const VTermState* state, const VTermColor& colour, bool isBg) {
  if (isBg ? VTERM_COLOR_IS_DEFAULT_BG(&colour) : VTERM_COLOR_IS_DEFAULT_FG(&colour))
    return Cell::kDefaultColour;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  // A true-colour value: the palette entry it equals, if any.
  for (int i = 0; i < 16; ++i) {
    VTermColor p;
    vterm_state_get_palette_color(state, i, &p);
    // VTermColor is a union, so the entry must be in RGB form before its rgb fields are read.
    // Where two entries are equal, the lower index wins.
    vterm_state_convert_color_to_rgb(state, &p);
    if (p.rgb.red == colour.rgb.red && p.rgb.green == colour.rgb.green &&
        p.rgb.blue == colour.rgb.blue)
      return i;
  }
  return Cell::kOtherColour;
}

}  // namespace

VtermScreen::VtermScreen(int rows, int cols, Encoding encoding)
    : rows_(rows), cols_(cols), encoding_(encoding), vt_(vterm_new(rows, cols)) {
  if (!vt_) {
    std::fprintf(stderr, "vterm_new failed\n");
    std::abort();
  }
  // Always UTF-8 inside: CP437 bytes are decoded before they get here.
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, CollectOutput, &replies_);
  screen_ = vterm_obtain_screen(vt_);
  // As xterm does: full-screen programs (ncurses) draw on the alternate
  // screen, and the normal one comes back when they end.
  vterm_screen_enable_altscreen(screen_, 1);
  // libvterm wants a reset before the screen is used; the 1 asks for a hard one.
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
  // This also frees the screen and state obtained from vt_, so screen_ must not be freed
  // separately.
  vterm_free(vt_);
}

void VtermScreen::Feed(std::string_view bytes) {
  if (encoding_ == Encoding::kUtf8) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    return;
  }
  std::string decoded;
  decoded.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned so that the table index stays within 0-127: C9h gives index
  // 49h, which holds U+2554. Bytes below 80h pass unchanged, so escape sequences still reach
  // libvterm.
  for (unsigned char c : bytes) {
    if (c < 0x80)
      decoded += static_cast<char>(c);
    else
      tarnell::AppendUtf8(kCp437High[c - 0x80], decoded);
  }
  vterm_input_write(vt_, decoded.data(), decoded.size());
}

std::string VtermScreen::TakeReplies() {
  std::string out;
  out.swap(replies_);
  return out;
}

std::string VtermScreen::CellChars(int row0, int col0) const {
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(screen_, VTermPos{row0, col0}, &cell)) return " ";
  // libvterm marks the right half of a wide character with -1. This must be caught before the loop
  // below, which would take it for a character.
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";
  if (cell.chars[0] == 0) return " ";
  std::string out;
  // A cell can hold a base character with combining marks. A full array has no closing zero, hence
  // the bound.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
    tarnell::AppendUtf8(cell.chars[i], out);
  return out;
}

// len counts cells, not bytes: a line-drawing glyph adds three bytes to the result, and the right
// half of a wide character adds none.
std::string VtermScreen::Text(int row, int col, int len, Trim trim) const {
  std::string out;
  if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
  for (int c = col; c < col + len && c <= cols_; ++c) out += CellChars(row - 1, c - 1);
  if (trim == Trim::kRight) {
    size_t end = out.find_last_not_of(' ');
    // A text of blanks alone has no last non-blank and becomes empty; "ab  " has it at 1 and is
    // cut from 2.
    out.erase(end == std::string::npos ? 0 : end + 1);
  }
  return out;
}

std::string VtermScreen::RowText(int row, Trim trim) const {
  return Text(row, 1, cols_, trim);
}

std::optional<Pos> VtermScreen::Find(std::string_view text) const {
  if (text.empty()) return Pos{1, 1};
  for (int r = 0; r < rows_; ++r) {
    std::string line;
    // Maps each byte of line to its 0-based column, since a match is found by byte. With a
    // three-byte glyph in column 1 and X in column 2, X is byte 3, its entry is 1, and the result
    // is column 2.
    std::vector<int> colOfByte;
    for (int c = 0; c < cols_; ++c) {
      std::string chars = CellChars(r, c);
      line += chars;
      colOfByte.insert(colOfByte.end(), chars.size(), c);
    }
    size_t at = line.find(text);
    if (at != std::string::npos) return Pos{r + 1, colOfByte[at] + 1};
  }
  return std::nullopt;
}

Cell VtermScreen::CellAt(int row, int col) const {
  VTermScreenCell cell;
  // The range is checked first, so libvterm is not asked for a cell outside the screen.
  if (row < 1 || row > rows_ || col < 1 || col > cols_ ||
      !vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell)) {
    Cell blank;
    blank.text = " ";
    return blank;
  }
  Cell out;
  out.text = CellChars(row - 1, col - 1);
  const VTermState* state = vterm_obtain_state(vt_);
  out.fg = MapColour(state, cell.fg, false);
  out.bg = MapColour(state, cell.bg, true);
  out.bold = cell.attrs.bold;
  // libvterm tells several underline styles apart; any of them counts here.
  out.underline = cell.attrs.underline != VTERM_UNDERLINE_OFF;
  out.blink = cell.attrs.blink;
  out.reverse = cell.attrs.reverse;
  return out;
}

int VtermScreen::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtermScreen::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

std::string VtermScreen::Dump() const {
  std::string out;
  char label[32];
  for (int r = 1; r <= rows_; ++r) {
    std::snprintf(label, sizeof label, "%2d|", r);
    out += label;
    out += RowText(r, Trim::kRight);
    out += "\n";
  }
  std::snprintf(label, sizeof label, "%d,%d", CursorRow(), CursorCol());
  out += "cursor at row,col ";
  out += label;
  out += "\n";
  return out;
}

}  // namespace qtest
