// The ncurses terminal on a real pseudo-terminal: what it draws is fed into
// libvterm and read back cell by cell, keys are typed on the master side as
// a terminal sends them, and the terminal's settings are compared before and
// after.
#include "console/curses_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "console/screen.h"
#include "support/signals.h"

namespace tarnell {
namespace {

using namespace std::chrono_literals;

// A pty whose master side is read all the time, so that ncurses never
// blocks on a full buffer, and a libvterm screen that what was read goes into.
class Pty {
 public:
  Pty(int rows, int cols) {
    winsize ws{};
    // If openpty fails, path_ stays empty and the other members keep their initial values, so ok()
    // is false and the destructor finds nothing to join, free or close.
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, &ws) != 0) return;
    path_ = name;
    // Non-blocking, so that neither the reader's read nor a write in Type can hang the test.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] { ReadLoop(); });
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vs_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Pty*>(user)->cursorVisible = val->boolean;
      return 1;
    };
    callbacks_.bell = [](void* user) {
      ++static_cast<Pty*>(user)->bells;
      return 1;
    };
    // libvterm keeps the pointer to callbacks_, not a copy, so the struct has to be a member that
    // lives as long as vt_.
    vterm_screen_set_callbacks(vs_, &callbacks_, this);
    vterm_screen_reset(vs_, 1);
  }
  ~Pty() {
    // The reader must be joined before master_ is closed, or it could poll a descriptor that is
    // gone or reused. Its 50 ms poll timeout bounds how long stop_ goes unseen.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (vt_) vterm_free(vt_);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

  // Everything the terminal wrote until it has been quiet for a moment.
  std::string TakeOutput() {
    // Each round waits up to 200 ms for output_ to grow, and the first one without growth ends the
    // loop. A call therefore takes at least 200 ms, and an empty result means nothing came since
    // the last take.
    std::unique_lock lock(mutex_);
    while (true) {
      size_t before = output_.size();
      if (!changed_.wait_for(lock, 200ms, [&] { return output_.size() != before; })) break;
    }
    std::string out;
    out.swap(output_);
    return out;
  }
  // Takes the output and draws it on the libvterm screen.
  std::string Draw() {
    // Only here does libvterm get the output, on the test's own thread, so CellAt, Cursor,
    // cursorVisible and bells show the state of the last Draw. TakeOutput alone leaves them
    // unchanged.
    std::string out = TakeOutput();
    vterm_input_write(vt_, out.data(), out.size());
    return out;
  }
  void Type(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  VTermScreenCell CellAt(int row, int col) const {  // 1-based
    VTermScreenCell cell{};
    // Screen counts from 1, libvterm from 0: cell (25, 80) is position (24, 79) here. Cursor()
    // returns libvterm's numbers unshifted.
    vterm_screen_get_cell(vs_, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  termios Settings() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  bool cursorVisible = true;
  int bells = 0;

 private:
  void ReadLoop() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      output_.append(buf, static_cast<size_t>(n));
      changed_.notify_all();
    }
  }

  int master_ = -1, slave_ = -1;
  std::string path_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  // Shared by the reader thread and the test, and touched only while mutex_ is held.
  std::string output_;
  VTerm* vt_ = nullptr;
  VTermScreen* vs_ = nullptr;
  VTermScreenCallbacks callbacks_{};
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

int Indexed(const VTermColor& c) {
  return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}
bool IsDefault(const VTermColor& c) {
  return VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c);
}

class CursesTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TERM is read before setenv replaces it. hadTerm_ keeps an unset variable apart from an empty
    // one, so that TearDown can restore either.
    if (const char* t = std::getenv("TERM")) oldTerm_ = t;
    hadTerm_ = std::getenv("TERM") != nullptr;
    setenv("TERM", "xterm-256color", 1);
    // ncurses takes its character encoding from the current locale, so the locale has to be set
    // before Open. TearDown runs after a skip too and puts TERM back.
    if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "SKIP: no C.UTF-8 locale";
  }
  void TearDown() override {
    if (hadTerm_)
      setenv("TERM", oldTerm_.c_str(), 1);
    else
      unsetenv("TERM");
    std::setlocale(LC_ALL, "C");
  }
  static Screen Sample() {
    // At takes row then column, GotoXY column then row, so the cursor ends on row 10, column 20.
    // In an attribute the low four bits are the foreground, bits 4 to 6 the background, and bit 7
    // blinks: 0x87 is colour 7 on 0, blinking.
    Screen s;
    s.At(1, 1) = Cell{0xC9, 0x1E};   // ╔ yellow on blue
    s.At(2, 5) = Cell{0x01, 0x4F};   // ☺ white on red
    s.At(3, 10) = Cell{'A', 0x0C};   // light red on black
    s.At(3, 11) = Cell{0xB0, 0x87};  // ░ light grey on black, blinking
    s.At(3, 12) = Cell{'g', 0x07};
    s.At(25, 80) = Cell{0xDB, 0x32};  // █ green on cyan, the very last cell
    s.GotoXY(20, 10);
    return s;
  }
  std::string oldTerm_;
  bool hadTerm_ = false;
};

TEST_F(CursesTerminalTest, DrawsGlyphsColoursAndCursor) {
  Pty pty(25, 80);
  ASSERT_TRUE(pty.ok());
  auto term = CursesTerminal::Open(pty.path());
  ASSERT_NE(term, nullptr);
  Screen s = Sample();
  term->Present(s);
  pty.Draw();

  // PC attributes and the xterm palette have the red and blue bits swapped. 0x1E is foreground 14
  // on background 1: 14 is 8 + 6, the 6 swaps to 3, and 8 + 3 gives 11; the 1 becomes 4.
  struct Expect {
    int row, col;
    uint32_t ch;
    int fg, bg;  // xterm palette indexes
    bool blink;
  } cells[] = {
      {1, 1, 0x2554, 11, 4, false}, {2, 5, 0x263A, 15, 1, false}, {3, 10, 'A', 9, 0, false},
      {3, 11, 0x2591, 7, 0, true},  {3, 12, 'g', 7, 0, false},    {25, 80, 0x2588, 2, 6, false},
      {2, 4, ' ', 7, 0, false},
  };
  for (const Expect& e : cells) {
    SCOPED_TRACE(testing::Message() << "row " << e.row << " col " << e.col);
    VTermScreenCell c = pty.CellAt(e.row, e.col);
    EXPECT_EQ(c.chars[0] == 0 ? ' ' : c.chars[0], e.ch);  // libvterm keeps erased cells empty
    // Sample never writes cell (2, 4). Indexed gives -1 for a colour that is no palette index, so
    // that entry shows that blanks too are painted as 7 on 0, not left in the terminal's default
    // colours.
    EXPECT_EQ(Indexed(c.fg), e.fg);
    EXPECT_EQ(Indexed(c.bg), e.bg);
    EXPECT_EQ(c.attrs.blink != 0, e.blink);
    EXPECT_FALSE(c.attrs.bold) << "16 colours need no bold";
  }
  EXPECT_EQ(pty.Cursor().row, 9);
  EXPECT_EQ(pty.Cursor().col, 19);
  EXPECT_TRUE(pty.cursorVisible);

  // Nothing changed: nothing is sent.
  term->Present(s);
  EXPECT_EQ(pty.Draw(), "");

  // A change, the cursor hidden and a bell.
  s.At(1, 2) = Cell{0xCD, 0x1E};
  s.SetCursorShape(Screen::CursorShape::kHidden);
  s.Write("\a");
  term->Present(s);
  pty.Draw();
  EXPECT_EQ(pty.CellAt(1, 2).chars[0], 0x2550u);
  EXPECT_FALSE(pty.cursorVisible);
  EXPECT_EQ(pty.bells, 1);
  EXPECT_EQ(s.pendingBells, 0);
}

std::string RowText(const Pty& pty, int row, int cols) {
  std::string text;
  for (int c = 1; c <= cols; ++c) {
    // Cutting the code point to a char makes this fit for ASCII rows only.
    uint32_t ch = pty.CellAt(row, c).chars[0];
    text += ch == 0 ? ' ' : static_cast<char>(ch);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// What fits is drawn; the terminal's last row says what size the screen needs.
TEST_F(CursesTerminalTest, ClipsToASmallTerminalAndSaysTheSizeItNeeds) {
  Pty pty(20, 60);
  ASSERT_TRUE(pty.ok());
  auto term = CursesTerminal::Open(pty.path());
  ASSERT_NE(term, nullptr);
  Screen s = Sample();
  // The note takes row 20, so row 19 and column 60 are the last that show: Z is just inside, Y one
  // column too far, X on the note's row. The note has a small x but no capital X or Y, so it can't
  // match the searches below.
  s.At(19, 60) = Cell{'Z', 0x07};
  s.At(19, 61) = Cell{'Y', 0x07};
  s.At(20, 1) = Cell{'X', 0x07};
  s.GotoXY(70, 22);  // off the terminal: not shown
  term->Present(s);
  std::string out = pty.Draw();
  EXPECT_EQ(pty.CellAt(19, 60).chars[0], static_cast<uint32_t>('Z'));
  EXPECT_EQ(pty.CellAt(1, 1).chars[0], 0x2554u);
  EXPECT_EQ(out.find('Y'), std::string::npos);
  EXPECT_EQ(out.find('X'), std::string::npos);
  EXPECT_EQ(RowText(pty, 20, 60), "This terminal is 60 x 20; the door's screen needs 80 x 25.");
  EXPECT_TRUE(pty.CellAt(20, 1).attrs.reverse);
  EXPECT_FALSE(pty.cursorVisible);
}

// One row short: the caller's 23 rows show whole, the status rows give way
// to the note; a cursor below the caller's rows is not shown.
TEST_F(CursesTerminalTest, OneRowShortShowsTheCallersRowsAndANote) {
  Pty pty(24, 80);
  ASSERT_TRUE(pty.ok());
  auto term = CursesTerminal::Open(pty.path());
  ASSERT_NE(term, nullptr);
  Screen s;
  s.At(23, 1) = Cell{'S', 0x07};
  s.At(23, 80) = Cell{'T', 0x07};
  s.At(24, 1) = Cell{'U', 0x1E};
  s.GotoXY(5, 23);
  term->Present(s);
  pty.Draw();
  EXPECT_EQ(pty.CellAt(23, 1).chars[0], static_cast<uint32_t>('S'));
  EXPECT_EQ(pty.CellAt(23, 80).chars[0], static_cast<uint32_t>('T'));
  EXPECT_EQ(RowText(pty, 24, 80), "This terminal is 80 x 24; the door's screen needs 80 x 25.");
  EXPECT_TRUE(pty.cursorVisible);
  // Row 24 exists on this terminal but holds the note. Only the cursor has moved since the last
  // Present, so a move alone must be acted on.
  s.GotoXY(5, 24);
  term->Present(s);
  pty.Draw();
  EXPECT_FALSE(pty.cursorVisible);
}

// Under LANG=C the box lines, blocks and symbols become ASCII look-alikes
// instead of blanks; plain ASCII stays itself.
TEST_F(CursesTerminalTest, ACLocaleGetsAsciiLookAlikes) {
  // Replaces the UTF-8 locale from SetUp, and has to come before Open.
  std::setlocale(LC_ALL, "C");
  Pty pty(25, 80);
  ASSERT_TRUE(pty.ok());
  auto term = CursesTerminal::Open(pty.path());
  ASSERT_NE(term, nullptr);
  Screen s = Sample();
  s.At(1, 2) = Cell{0xCD, 0x1E};  // ═
  s.At(1, 3) = Cell{0xBB, 0x1E};  // ╗
  s.At(2, 1) = Cell{0xB3, 0x07};  // │
  s.At(2, 2) = Cell{0x82, 0x07};  // é
  term->Present(s);
  pty.Draw();
  struct Expect {
    int row, col;
    char ch;
  } cells[] = {{1, 1, '+'}, {1, 2, '='},  {1, 3, '+'},  {2, 1, '|'},  {2, 2, 'e'},
               {2, 5, 'o'}, {3, 10, 'A'}, {3, 11, ':'}, {3, 12, 'g'}, {25, 80, '#'}};
  for (const Expect& e : cells)
    EXPECT_EQ(pty.CellAt(e.row, e.col).chars[0], static_cast<uint32_t>(e.ch))
        << "row " << e.row << " col " << e.col;
  // All 256 bytes must give printable ASCII, control codes such as 0x01 included, since a raw
  // control byte would act on the terminal instead of showing.
  for (int ch = 0; ch < 256; ++ch) {
    char a = Cp437ToAscii(static_cast<uint8_t>(ch));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << ch;
    if (ch >= 0x20 && ch < 0x7F) {
      EXPECT_EQ(a, ch);
    }
  }
}

TEST_F(CursesTerminalTest, EightColourTerminalUsesBoldForBrightColours) {
  // The linux terminal type has eight colours, so palette entry 11 is out of reach: yellow is sent
  // as colour 3 plus bold, while plain green stays colour 2 without bold.
  setenv("TERM", "linux", 1);
  Pty pty(25, 80);
  ASSERT_TRUE(pty.ok());
  auto term = CursesTerminal::Open(pty.path());
  ASSERT_NE(term, nullptr);
  term->Present(Sample());
  pty.Draw();
  VTermScreenCell c = pty.CellAt(1, 1);  // yellow on blue
  EXPECT_EQ(c.chars[0], 0x2554u);
  EXPECT_EQ(Indexed(c.fg), 3);
  EXPECT_TRUE(c.attrs.bold);
  EXPECT_EQ(Indexed(c.bg), 4);
  c = pty.CellAt(25, 80);  // green on cyan
  EXPECT_EQ(Indexed(c.fg), 2);
  EXPECT_FALSE(c.attrs.bold);
  EXPECT_EQ(Indexed(c.bg), 6);
  // Light grey on black is the console's own colours.
  c = pty.CellAt(3, 12);
  EXPECT_EQ(c.chars[0], static_cast<uint32_t>('g'));
  EXPECT_TRUE(IsDefault(c.fg) || Indexed(c.fg) == 7);
  EXPECT_FALSE(c.attrs.bold);
}

TEST_F(CursesTerminalTest, KeysBecomePcKeyBytes) {
  Pty pty(25, 80);
  ASSERT_TRUE(pty.ok());
  auto term = CursesTerminal::Open(pty.path());
  ASSERT_NE(term, nullptr);
  ASSERT_GE(term->InputFd(), 0);
  // An extended key is two bytes, a 0 and then its scan code. Left arrow is tried in its normal
  // (ESC [ D) and application (ESC O D) forms. The two UTF-8 bytes of é must come out as one code
  // page 437 byte.
  struct Case {
    const char* typed;
    std::vector<uint8_t> keys;
  } cases[] = {
      {"\x1b[17~", {0, 0x40}},  // F6
      {"\x1b[18~", {0, 0x41}},
      {"\x1b[19~", {0, 0x42}},
      {"\x1b[20~", {0, 0x43}},
      {"\x1b[21~", {0, 0x44}},  // F10
      {"\x1b[D", {0, 0x4B}},
      {"\x1bOD", {0, 0x4B}},
      {"\x1b[C", {0, 0x4D}},
      {"\x1b[3~", {0, 0x53}},
      {"\x1b[6;5~", {0, 0x76}},  // Ctrl+PgDn
      {"a", {'a'}},
      {"\r", {13}},
      {"\x7f", {8}},
      {"\b", {8}},
      {"\x03", {3}},
      {"\xc3\xa9", {0x82}},  // é
      {"\x1b[15~", {}},      // F5 means nothing to the door
      {"\x1b[6~", {}},       // nor does a plain PgDn
      {"ab\x1b[17~c", {'a', 'b', 0, 0x40, 'c'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    pty.Type(c.typed);
    pollfd p{term->InputFd(), POLLIN, 0};
    // Once poll reports input, an empty result for F5 means the key was swallowed whole, not that
    // it came late.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    // ReadKey gives one byte a call, so KeyPressed must stay true between the 0 and the scan code
    // of one key.
    std::vector<uint8_t> got;
    while (term->KeyPressed()) got.push_back(term->ReadKey());
    EXPECT_EQ(got, c.keys);
  }
  EXPECT_FALSE(term->KeyPressed());
  // An extended key also starts with 0, so only KeyPressed can tell that no key is waiting.
  EXPECT_EQ(term->ReadKey(), 0);
}

TEST_F(CursesTerminalTest, ShutdownPutsTheTerminalBack) {
  Pty pty(25, 80);
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Settings();
  auto term = CursesTerminal::Open(pty.path());
  ASSERT_NE(term, nullptr);
  term->Present(Sample());
  pty.Draw();
  EXPECT_EQ(pty.Settings().c_lflag & ICANON, 0u) << "raw while the door runs";
  // The cursor is hidden first, so that finding it visible after Shutdown shows that Shutdown
  // brought it back.
  Screen hidden = Sample();
  hidden.SetCursorShape(Screen::CursorShape::kHidden);
  term->Present(hidden);
  pty.Draw();
  ASSERT_FALSE(pty.cursorVisible);

  term->Shutdown();
  std::string out = pty.Draw();
  EXPECT_TRUE(SameSettings(pty.Settings(), before));
  EXPECT_TRUE(pty.cursorVisible);
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << "back on the normal screen";
  EXPECT_EQ(term->InputFd(), -1);
  // Again, and through the destructor: no effect, no crash.
  term->Shutdown();
  term->Present(Sample());
  EXPECT_FALSE(term->KeyPressed());
  term.reset();
  EXPECT_EQ(pty.TakeOutput(), "");
  EXPECT_TRUE(SameSettings(pty.Settings(), before));
}

TEST_F(CursesTerminalTest, SuspendHandsTheTerminalToAChildAndResumeRedraws) {
  Pty pty(25, 80);
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Settings();
  auto term = CursesTerminal::Open(pty.path());
  ASSERT_NE(term, nullptr);
  Screen s = Sample();
  term->Present(s);
  pty.Draw();

  term->Suspend();
  pty.Draw();
  EXPECT_TRUE(SameSettings(pty.Settings(), before)) << "the child gets the terminal as found";
  // What is typed now is the child's: it stays in the tty for the child.
  pty.Type("x\n");
  // A KeyPressed that read the tty while suspended would take the child's input. A fresh pty is in
  // line mode, so the slave turns readable only once the newline is typed, and the read returns 2
  // bytes.
  EXPECT_FALSE(term->KeyPressed());
  pollfd p{pty.slave(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char line[8] = {};
  EXPECT_EQ(read(pty.slave(), line, sizeof line), 2);
  EXPECT_STREQ(line, "x\n");
  // The child clears the screen.
  ASSERT_EQ(write(pty.slave(), "\x1b[H\x1b[2J", 7), 7);
  pty.Draw();
  ASSERT_EQ(pty.CellAt(1, 1).chars[0], 0u);
  term->Present(s);  // while suspended nothing is drawn
  EXPECT_EQ(pty.TakeOutput(), "");

  // No Present follows, so Resume itself has to redraw the last screen. It must do so in full: the
  // child cleared the display without ncurses knowing, and a mere difference would be empty.
  term->Resume();
  EXPECT_EQ(pty.Settings().c_lflag & ICANON, 0u);
  std::string out = pty.Draw();
  EXPECT_NE(out.find("\xe2\x95\x94"), std::string::npos) << "the frame corner drawn again";
  EXPECT_EQ(pty.CellAt(1, 1).chars[0], 0x2554u);
  EXPECT_EQ(pty.CellAt(2, 5).chars[0], 0x263Au);
}

TEST_F(CursesTerminalTest, AFatalSignalStillPutsTheTerminalBack) {
  int master = -1, slave = -1;
  char name[256] = {};
  winsize ws{25, 80, 0, 0};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, &ws), 0);
  termios before{};
  tcgetattr(slave, &before);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto term = CursesTerminal::Open(name);
    if (!term) _exit(2);
    InstallDoorSignals();
    term->Present(Sample());
    abort();  // no Shutdown, no destructor
  }
  std::string out;
  int status = 0;
  // Output is drained before the child is reaped, because a child blocked on a full pty would
  // never exit. The parent must keep slave open meanwhile: with no slave left, poll would report a
  // hangup every time and the loop would not get to waitpid.
  while (true) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_TRUE(SameSettings(after, before));
  // One unbroken run: attributes reset, cursor shown, normal screen back.
  EXPECT_NE(out.find("\x1b[0m\x1b[?25h\x1b[?1049l"), std::string::npos);
  close(master);
  close(slave);
}

TEST_F(CursesTerminalTest, OpenFailsCleanly) {
  EXPECT_EQ(CursesTerminal::Open("/nonexistent/tty"), nullptr);
  EXPECT_EQ(CursesTerminal::Open("/dev/null"), nullptr) << "not a terminal";
  Pty pty(25, 80);
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Settings();
  // The terminal itself works this time and only its type is unknown, so the failed Open must
  // leave its settings as they were.
  setenv("TERM", "no-such-terminal-type", 1);
  EXPECT_EQ(CursesTerminal::Open(pty.path()), nullptr);
  EXPECT_TRUE(SameSettings(pty.Settings(), before));
}

}  // namespace
}  // namespace tarnell
