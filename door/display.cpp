// Both displays read the whole file through TextFile (at most 255 bytes of a
// line) and fill in the macros of each line just before it is sent.
//
// ShowTextFile pages: it marks every line as prompt output, so that keys do
// not cut it short the way they cut ordinary output; instead it looks for a
// key itself after each line (a blank stops, anything else is thrown away)
// and stops every 22 lines (more on a bigger screen: door/screen_size.h)
// with the "-Pause-" prompt.
//
// ShowDisplayFile shows a prepared screen in one go and never pauses by
// itself; a key from either side cuts the output short (the send routines
// say so), which ends the loop after the current line and tells the menu to
// draw its own prompt. No line break follows the last line, so a screen's
// own prompt takes the answer where it ends.
#include "door/display.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "door/input.h"
#include "door/macros.h"
#include "door/output.h"
#include "door/text_file.h"
#include "support/dos_error.h"
#include "support/files.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr size_t kLineMax = 255;
constexpr char kFormFeed = 12;
constexpr int kPausePromptRubouts = 58;
constexpr int kMacroPauseBlanks = 42;

// The door's files are found by their exact name first, otherwise without
// regard to case, in the directory the name gives (the current one when it
// gives none).
std::string Locate(const std::string& name) {
  size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return FindFile("", name);
  return FindFile(std::string_view(name).substr(0, slash + 1), name.substr(slash + 1));
}

// Counts the screen rows a shown line moves down by, its own line end
// included: one for a line that fits, one more for every wrap at the
// screen's 80 columns and for every @N inside coded text. The wrap is
// counted as the local screen wraps, at once after the 80th column, which is
// a row more for a line of exactly 80 than on a terminal that holds the
// wrap: a page must fit both screens.
class RowCounter {
 public:
  explicit RowCounter(std::string_view version) : version_(version) {}
  int Count(const ExpandedLine& line, bool coded) {
    rows_ = 1;
    col_ = 0;
    size_t i = 0;
    while (i < line.text.size()) {
      size_t j = i;
      while (j < line.text.size() && line.literal[j] == line.literal[i]) ++j;
      std::string_view run = std::string_view(line.text).substr(i, j - i);
      if (coded && !line.literal[i])
        Coded(run);
      else
        Plain(run);
      i = j;
    }
    return rows_;
  }

 private:
  void Glyphs(size_t n) {
    for (size_t k = 0; k < n; ++k) {
      if (++col_ == Screen::kCols) {
        col_ = 0;
        ++rows_;
      }
    }
  }
  void Left() { col_ = col_ > 0 ? col_ - 1 : 0; }
  void Plain(std::string_view text) {
    for (char c : text) {
      if (c == '\r')
        col_ = 0;
      else if (c == '\n')
        ++rows_;
      else if (c == '\b')
        Left();
      else if (c != 7)
        Glyphs(1);
    }
  }
  // The codes as SendCoded reads them.
  void Coded(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t at = text.find('@', pos);
      if (at == std::string_view::npos) at = text.size();
      Plain(text.substr(pos, at - pos));
      pos = at + 1;
      if (at >= text.size()) break;
      char c = pos < text.size() ? text[pos] : '\0';
      if (c >= '0' && c <= '9') {
        size_t close = text.find('@', pos);
        pos = close == std::string_view::npos ? text.size() : close + 1;
      } else if (c == 'N') {
        ++pos;
        ++rows_;
        col_ = 0;
      } else if (c == 'S') {
        ++pos;
        col_ = 0;
      } else if (c == 'D' || c == 'B') {
        ++pos;
        Left();
      } else if (c == 'F') {
        ++pos;
        col_ = std::min(col_ + 1, Screen::kCols - 1);
      } else if (c == 'V') {
        ++pos;
        Glyphs(version_.size());
      } else if (c == 'C') {
        ++pos;
      } else {
        Glyphs(1);  // a lone "@" is shown
      }
    }
  }
  std::string_view version_;
  int rows_ = 1;
  int col_ = 0;
};

}  // namespace

Flow SendCodedLine(Door& door, const ExpandedLine& line) {
  if (line.text.empty()) return SendCoded(door, "");
  Flow flow = Flow::kGoesOn;
  size_t i = 0;
  while (i < line.text.size()) {
    bool literal = line.literal[i];
    size_t j = i;
    while (j < line.text.size() && line.literal[j] == literal) ++j;
    std::string_view run = std::string_view(line.text).substr(i, j - i);
    flow = literal ? SendPlain(door, run) : SendCoded(door, run);
    i = j;
  }
  return flow;
}

Flow SendAnsiLine(Door& door, const ExpandedLine& line) {
  return SendRawMarked(door, line.text, line.FindOwn(kMustSend));
}

DisplayResult ShowTextFile(Door& door, const std::string& name, bool coded, bool waitAtEnd) {
  std::string path = Locate(name);
  std::optional<TextFile> file;
  if (FileExists(path, door.files()))
    if (auto opened = TextFile::Open(path, door.files())) file = std::move(*opened);
  if (!file) {
    RefreshMacros(door);
    return DisplayResult::kMissing;
  }
  return ShowTextFile(door, std::move(*file), coded, waitAtEnd);
}

DisplayResult ShowTextFile(Door& door, TextFile file, bool coded, bool waitAtEnd) {
  RefreshMacros(door);
  PauseAnswer mode = PauseAnswer::kContinue;
  RowCounter counter(door.program.version);
  int rows = 0;
  bool stop = false;
  // One line is read ahead, so that a page pauses before a line that would
  // push its first rows off the screen.
  std::optional<std::string> next;
  if (!file.Eof()) next = file.ReadLine(kLineMax);
  {
    // The lines are prompt output for this display only: what follows it may
    // again be cut short by a key.
    PromptScope prompt(door.term);
    SendCoded(door, "@N@N");
    while (next && !stop) {
      std::string raw = std::move(*next);
      next.reset();
      if (!file.Eof()) next = file.ReadLine(kLineMax);
      // This display reads its own keys, so its flow is its own: a stop left
      // over from earlier output must not empty its lines. Stop at a @PAUSE@
      // prompt in the line ends the display here.
      auto [line, flow] = LineToShow(door, raw, Flow::kGoesOn);
      stop = flow == Flow::kCutShort;
      if (stop) break;
      if (size_t ff = line.text.find(kFormFeed); ff != std::string::npos) line.Erase(ff, 1);
      // Prompt output, which no key cuts short: the keys are read below.
      if (coded)
        (void)SendCodedLine(door, line);
      else
        SendPlain(door, line.text);
      SendCoded(door, "@N");
      rows += counter.Count(line, coded);
      if (BlankWaiting(door)) stop = true;
      // A page is 22 screen rows, so that it and the prompt fit the sysop's
      // 23-row window and the caller's 24 or 25 rows, and longer on a
      // caller's bigger screen (its size asked anew, so a window made
      // bigger or smaller counts from the next line on); a line that wraps
      // or holds its own line ends (an article's heading and its empty
      // line) counts every row it takes. The next line's macros are not
      // filled in yet: its own text is what is measured.
      int pageLines = PageLines(door);
      bool full = rows >= pageLines;
      if (next && !full)
        full = rows + counter.Count(ExpandedLine{*next, std::vector<bool>(next->size(), false)},
                                    coded) >
               pageLines;
      if (!stop && full && mode != PauseAnswer::kNonStop) {
        PauseAnswer a = PausePrompt(door);
        if (a == PauseAnswer::kStop)
          stop = true;
        else
          rows = 0;
        if (a == PauseAnswer::kNonStop) mode = a;
      }
    }
  }
  if (stop) return DisplayResult::kCutShort;
  if (waitAtEnd) PressEnter(door);
  return DisplayResult::kShown;
}

PauseAnswer PausePrompt(Door& door) {
  PromptScope prompt(door.term);
  SendCoded(door, "\r\r@0C@-Pause- @0E@[@0F@C@0E@]ontinue, [@0F@N@0E@]onStop, [@0F@S@0E@]top? ");
  PauseAnswer answer;
  for (;;) {
    uint8_t k = GetKey(door, true).character;
    if (k == 'S' || k == ' ') {
      answer = PauseAnswer::kStop;
      break;
    }
    if (k == 'N') {
      answer = PauseAnswer::kNonStop;
      break;
    }
    if (k == 'C' || k == '\r') {
      answer = PauseAnswer::kContinue;
      break;
    }
  }
  // The prompt and the echoed answer are rubbed out on both screens.
  for (int i = 0; i < kPausePromptRubouts; ++i) SendCoded(door, "\b");
  SendCoded(door, "@0E@");
  return answer;
}

namespace {

// A display screen read whole, up to its limit; null when it cannot be
// shown. The caller then gets what a missing screen gives, and the sysop
// hears why when it is there.
std::optional<TextFile> OpenScreen(Door& door, const std::string& path) {
  auto file = TextFile::Open(path, door.files(), kScreenLimit);
  if (file) return std::move(*file);
  if (file.error() == EMFILE || file.error() == ENFILE) EndWithFileError(path, file.error());
  if (file.error() == EFBIG) SysopLine(door, path + ": is larger than 1 MB, not shown");
  return std::nullopt;
}

}  // namespace

DisplayResult ShowDisplayFile(Door& door, const std::string& name, DisplayKind kind) {
  const DisplayKind asked = kind;
  RefreshMacros(door);
  std::string base = name;
  std::string ext;
  if (kind == DisplayKind::kAnsiOrCoded) {
    // Only the file's own name can bring an extension, not its directories.
    if (FileNameOf(base).find('.') == std::string::npos) {
      if (door.term.ansiEnabled && FileExists(Locate(base + ".SCR"), door.files())) {
        ext = ".SCR";
        kind = DisplayKind::kAnsi;
      } else {
        ext = ".BBS";
        kind = DisplayKind::kCoded;
      }
    } else {
      // A name that brings its own extension: an ANSI screen is sent raw,
      // anything else is taken for @-code text.
      std::string upper = UpperCaseText(base);
      bool scr = upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".SCR") == 0;
      kind = scr ? DisplayKind::kAnsi : DisplayKind::kCoded;
    }
  }
  auto file = OpenScreen(door, Locate(base + ext));
  // A colour screen that is there but cannot be shown leaves the plain one.
  if (!file && ext == ".SCR" && kind == DisplayKind::kAnsi && asked == DisplayKind::kAnsiOrCoded) {
    kind = DisplayKind::kCoded;
    file = OpenScreen(door, Locate(base + ".BBS"));
  }
  if (!file) return DisplayResult::kMissing;
  Flow flow = OutputFlow(door);
  while (!file->Eof() && flow == Flow::kGoesOn) {
    // Stop at a @PAUSE@ prompt still sends this line as cut short output:
    // its codes and a @MUSTSEND@ part. The flow it sends in says so.
    ExpandedLine line = LineToShow(door, file->ReadLine(kLineMax), flow).line;
    flow = kind == DisplayKind::kAnsi ? SendAnsiLine(door, line) : SendCodedLine(door, line);
    if (!file->Eof() && flow == Flow::kGoesOn) {
      DrawLocally(door, [](Screen& s) { s.Write("\r\n"); });
      flow = PutAll(door, "\n\r");
    }
  }
  return flow == Flow::kGoesOn ? DisplayResult::kShown : DisplayResult::kCutShort;
}

ShownLine LineToShow(Door& door, std::string_view raw, Flow flow) {
  ShownLine shown{ExpandMacros(door, raw, flow), flow};
  if (shown.line.pause && MacroPausePrompt(door, true) == PauseAnswer::kStop) {
    StopOutput(door);
    shown.flow = Flow::kCutShort;
  }
  return shown;
}

void PressEnter(Door& door) {
  {
    PromptScope prompt(door.term);
    SendCoded(door, "@N@0E@Press [@0F@ENTER@0E@] to continue? ");
    while (!GetKey(door, false).Is('\r')) {
    }
  }
  SendCoded(door, "@N");
}

PauseAnswer MacroPausePrompt(Door& door, bool erase) {
  PromptScope prompt(door.term);
  SendCoded(door, "\r\r@0C@-Pause- @0E@[@0F@C@0E@]ontinue, [@0F@S@0E@]top, [@0F@N@0E@]onStop? ");
  DrawInputField(door, 1, 'C');
  uint8_t k;
  do {
    k = GetKey(door, false).character;
  } while (k != '\r' && k != 'C' && k != 'N' && k != 'S');
  PauseAnswer result = k == 'S'   ? PauseAnswer::kStop
                       : k == 'N' ? PauseAnswer::kNonStop
                                  : PauseAnswer::kContinue;
  // The answer shows in the field, then the cursor goes back to column 1.
  // This is still the prompt: a key typed ahead stops the display at its next
  // line, not here, so that only S counts as Stop.
  SendCoded(door, std::string(1, static_cast<char>(k)) + "\r\r");
  if (erase) SendCoded(door, std::string(kMacroPauseBlanks, ' ') + "@S");
  return result;
}

}  // namespace tarnell
