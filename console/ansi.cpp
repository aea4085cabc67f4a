// The local ANSI interpreter is a small state machine over the bytes of a
// display: plain text goes to the console window as Screen::Write puts it;
// ESC starts a sequence that is collected (across calls, if need be) until its
// final byte and then acted on. Positions in sequences are relative to the
// console window, as they are to a console program, so a screen drawn for
// the caller never reaches the sysop's status rows. Sequences it does not
// know are swallowed whole: a stray sequence must not show up as garbage.
#include "console/ansi.h"

#include <algorithm>
#include <vector>

namespace tarnell {
namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kCancel = 0x18, kSubstitute = 0x1A;  // abort a sequence, ECMA-48 8.3.6
constexpr uint8_t kDelete = 0x7F;

// ANSI colour numbers run black, red, green, yellow, blue, magenta, cyan,
// white; a PC attribute has blue in bit 0 and red in bit 2.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Parameters of a sequence; an empty one is 0, values are capped so that
// nothing later can overflow.
std::vector<int> SplitParams(const std::string& params) {
  std::vector<int> out;
  size_t start = 0;
  while (true) {
    size_t end = params.find(';', start);
    if (end == std::string::npos) end = params.size();
    int v = 0;
    for (size_t i = start; i < end; ++i) v = std::min(v * 10 + (params[i] - '0'), 9999);
    out.push_back(v);
    if (end == params.size()) break;
    start = end + 1;
  }
  return out;
}

int Param(const std::vector<int>& p, size_t i, int fallback) {
  return i < p.size() && p[i] != 0 ? p[i] : fallback;
}

}  // namespace

void AnsiInterpreter::AnsiWrite(std::string_view text,
                                const std::function<void(std::string_view)>& reply) {
  reply_ = &reply;
  size_t i = 0;
  while (i < text.size()) {
    if (state_ == State::kText) {
      // Hand plain runs to the console in one piece.
      size_t end = i;
      while (end < text.size() && text[end] != static_cast<char>(kEsc) &&
             text[end] != static_cast<char>(kFormFeed))
        ++end;
      if (end > i) screen_.Write(text.substr(i, end - i));
      if (end < text.size()) Control(static_cast<uint8_t>(text[end]));
      i = end + 1;
      continue;
    }
    auto ch = static_cast<uint8_t>(text[i++]);
    if (state_ == State::kCsi)
      CsiByte(ch);
    else
      Escape(ch);
  }
  reply_ = nullptr;
}

// A control character met in text or in the middle of a sequence; inside a
// sequence it acts without ending it (ECMA-48 5.5), except ESC, CAN and SUB.
void AnsiInterpreter::Control(uint8_t ch) {
  switch (ch) {
    case kEsc:
      state_ = State::kEscape;
      params_.clear();
      paramsOverflow_ = false;
      break;
    case kCancel:
    case kSubstitute:
      state_ = State::kText;
      break;
    case kFormFeed:
      screen_.ClearWindow();
      break;
    default: {
      char c = static_cast<char>(ch);
      screen_.Write(std::string_view(&c, 1));
    }
  }
}

void AnsiInterpreter::Escape(uint8_t ch) {
  if (ch < 0x20) {
    Control(ch);
    return;
  }
  if (state_ == State::kEscape) {
    if (ch == '[') {
      state_ = State::kCsi;
      return;
    }
    if (ch == '7' || ch == '8') {  // DECSC / DECRC
      if (ch == '7') {
        savedCol_ = screen_.CursorCol();
        savedRow_ = screen_.CursorRow();
      } else {
        screen_.GotoXY(savedCol_, savedRow_);
      }
      state_ = State::kText;
      return;
    }
  }
  if (ch >= 0x20 && ch <= 0x2F) {  // intermediate bytes (ESC ( B and the like)
    state_ = State::kEscapeIntermediate;
    return;
  }
  state_ = State::kText;
  // A final byte ends an unknown escape sequence; anything above is not part
  // of a sequence at all and is shown.
  if (ch >= 0x7F) Control(ch);
}

void AnsiInterpreter::CsiByte(uint8_t ch) {
  if (ch < 0x20) {
    Control(ch);
  } else if (ch == kDelete) {
    // ignored inside a sequence
  } else if (ch <= 0x3F) {
    // parameter (0-9 ; < = > ?) and intermediate bytes; anything but digits
    // and ";" makes the sequence one this interpreter does not act on
    if (params_.size() < kMaxParams)
      params_.push_back(static_cast<char>(ch));
    else
      paramsOverflow_ = true;
  } else if (ch <= 0x7E) {
    state_ = State::kText;
    bool plain = std::all_of(params_.begin(), params_.end(),
                             [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
    if (plain && !paramsOverflow_) Csi(static_cast<char>(ch));
  } else {
    state_ = State::kText;
    Control(ch);
  }
}

void AnsiInterpreter::Csi(char final) {
  const TextWindow& w = screen_.Window();
  std::vector<int> p = SplitParams(params_);
  int n = Param(p, 0, 1);
  int col = screen_.CursorCol(), row = screen_.CursorRow();
  switch (final) {
    case 'A':  // CUU
      screen_.GotoXY(col, row - n);
      break;
    case 'B':  // CUD
      screen_.GotoXY(col, row + n);
      break;
    case 'C':  // CUF
      screen_.GotoXY(col + n, row);
      break;
    case 'D':  // CUB
      screen_.GotoXY(col - n, row);
      break;
    case 'H':  // CUP
    case 'f':  // HVP
      screen_.GotoXY(w.left + Param(p, 1, 1) - 1, w.top + Param(p, 0, 1) - 1);
      break;
    case 'J':
      EraseDisplay(p[0]);
      break;
    case 'K':
      EraseLine(p[0]);
      break;
    case 'm':
      Sgr();
      break;
    case 's':
      savedCol_ = col;
      savedRow_ = row;
      break;
    case 'u':
      screen_.GotoXY(savedCol_, savedRow_);
      break;
    case 'n':  // DSR: 6 asks where the cursor is
      if (p[0] == 6 && reply_ && *reply_) {
        std::string answer = "\x1b[" + std::to_string(row - w.top + 1) + ";" +
                             std::to_string(col - w.left + 1) + "R";
        (*reply_)(answer);
      }
      break;
    default:
      break;
  }
}

void AnsiInterpreter::EraseDisplay(int mode) {
  const TextWindow& w = screen_.Window();
  const Cell blank{' ', screen_.Attr()};
  int col = screen_.CursorCol(), row = screen_.CursorRow();
  switch (mode) {
    case 0:  // cursor to end
      screen_.ClearToEol();
      for (int r = row + 1; r <= w.bottom; ++r)
        for (int c = w.left; c <= w.right; ++c) screen_.At(r, c) = blank;
      break;
    case 1:  // start to cursor, inclusive
      for (int r = w.top; r < row; ++r)
        for (int c = w.left; c <= w.right; ++c) screen_.At(r, c) = blank;
      for (int c = w.left; c <= col; ++c) screen_.At(row, c) = blank;
      break;
    case 2:  // the whole window; the cursor goes home too, as PC ANSI screens expect
      screen_.ClearWindow();
      break;
    default:
      break;
  }
}

void AnsiInterpreter::EraseLine(int mode) {
  const TextWindow& w = screen_.Window();
  const Cell blank{' ', screen_.Attr()};
  int col = screen_.CursorCol(), row = screen_.CursorRow();
  int from = mode == 0 ? col : w.left;
  int to = mode == 1 ? col : w.right;
  if (mode > 2) return;
  for (int c = from; c <= to; ++c) screen_.At(row, c) = blank;
}

void AnsiInterpreter::Sgr() {
  if (screen_.Attr() != lastAttr_) {
    uint8_t a = screen_.Attr();
    fg_ = a & 7;
    bold_ = a & 8;
    bg_ = (a >> 4) & 7;
    blink_ = a & 0x80;
    reverse_ = concealed_ = false;
  }
  for (int v : SplitParams(params_)) {
    if (v == 0) {
      fg_ = 7;
      bg_ = 0;
      bold_ = blink_ = reverse_ = concealed_ = false;
    } else if (v == 1) {
      bold_ = true;
    } else if (v == 5) {
      blink_ = true;
    } else if (v == 7) {
      reverse_ = true;
    } else if (v == 8) {
      concealed_ = true;
    } else if (v >= 30 && v <= 37) {
      fg_ = kAnsiToPc[v - 30];
    } else if (v >= 40 && v <= 47) {
      bg_ = kAnsiToPc[v - 40];
    }
  }
  ComposeAttr();
}

void AnsiInterpreter::ComposeAttr() {
  uint8_t fore = reverse_ ? bg_ : fg_;
  uint8_t back = reverse_ ? fg_ : bg_;
  if (bold_) fore |= 8;
  if (concealed_) fore = back;
  auto attr = static_cast<uint8_t>(fore | back << 4 | (blink_ ? 0x80 : 0));
  screen_.SetAttr(attr);
  lastAttr_ = attr;
}

}  // namespace tarnell
