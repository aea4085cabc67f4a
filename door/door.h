// The door's one context object. main owns it and passes it down: the
// platform (clock, local screen and keyboard, the waiter, the line opener,
// the file operations), the call record, the terminals' state, what the
// program says of itself, the caller's line and its state, the keys on their
// way in, the macro list, the watchdog's state and the local screen's
// writers. Nothing of this is global, so a test can be the caller, press the
// sysop's keys and move time by hand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/ansi.h"
#include "console/keyboard.h"
#include "console/presenter.h"
#include "console/screen.h"
#include "console/screen_writer.h"
#include "door/call_info.h"
#include "door/exit.h"
#include "door/keys.h"
#include "door/terminal_state.h"
#include "door/waiter.h"
#include "serial/kit_status.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/timers.h"
#include "support/clock.h"
#include "support/file_ops.h"
#include "support/result.h"

namespace tarnell {

class MonitorServer;

class LineOpener {
 public:
  virtual ~LineOpener() = default;
  // Opens the caller's line, or tells the kit status it failed with.
  virtual Result<std::unique_ptr<Port>, KitCode> Open(const LineSettings& settings) = 0;
  // What the sysop should know about how the line was opened (empty: nothing),
  // taken once after Open().
  virtual std::string TakeNote() { return {}; }
};

struct Platform {
  Clock* clock = nullptr;
  Screen* screen = nullptr;
  // The sysop's keyboard: in the door, the local terminal's keys and then
  // the monitors' (SysopKeyboard, door/monitor_server.h).
  LocalKeyboard* keyboard = nullptr;
  Waiter* waiter = nullptr;
  Presenter* presenter = nullptr;  // null when nobody watches the local screen
  // Serves the local screen to `quillan monitor`; null when there is none.
  MonitorServer* monitor = nullptr;
  LineOpener* lineOpener = nullptr;
  // Every file the door reads or writes goes through this.
  FileOps* files = &RealFileOps();
  // Where the sysop-only lines also go: the real sink is the sysop's record
  // (door/sysop_record.h), chosen once by chooseSysopRecord with the node
  // directory as soon as that is known.
  std::function<void(std::string_view)> sysopLog;
  std::function<void(const std::string& nodeDirectory)> chooseSysopRecord;
  // The door's own terminal for the few lines a door that never gets a call
  // writes before it knows whether that terminal is a caller's line (no
  // drop file): standard output when it is a terminal, else -1. Plain text,
  // no curses.
  int plainTerminal = -1;
  // The door's own path as it was started, and the directory it started in.
  std::string programPath;
  std::string startDirectory;
};

// The sysop's keys as the door reads them: keys that a wait for output took
// from the platform's keyboard while it looked for the sysop's function keys
// are held here and come first, so no key is lost and a held key still stops
// output.
class HeldKeyboard final : public LocalKeyboard {
 public:
  explicit HeldKeyboard(const Platform& platform) : platform_(platform) {}
  // The platform's keyboard itself, past the held keys.
  LocalKeyboard& Inner() { return *platform_.keyboard; }
  void Hold(uint8_t key) { held_.push_back(key); }
  // A key read too early, put back as the next one.
  void PutBack(uint8_t key) { held_.push_front(key); }
  bool KeyPressed() override { return !held_.empty() || Inner().KeyPressed(); }
  uint8_t ReadKey() override {
    if (held_.empty()) return Inner().ReadKey();
    uint8_t k = held_.front();
    held_.pop_front();
    return k;
  }
  int InputFd() const override { return platform_.keyboard->InputFd(); }

 private:
  const Platform& platform_;
  std::deque<uint8_t> held_;
};

struct MacroEntry {
  std::string name;   // the whole word with both "@", up to 12
  std::string value;  // up to 30
};

// What the door knows of the caller's line.
enum class LineState : uint8_t {
  // The call record is not read yet, so it is not known whether there is a
  // line at all: nothing is drawn on any terminal, since the local one may
  // be the caller's.
  kUnknown,
  kNone,    // a local call (LOCAL, or a drop file without a line)
  kToOpen,  // the call has a line, not open yet
  kOpen,
  kFailed,  // the line could not be opened; the door is ending
};

// What the program built on the library tells it about itself at its start.
struct ProgramInfo {
  // The product's name, up to 255: the sysop's F10 goodbye, the transfer
  // window's title.
  std::string name;
  // Up to 10: the status row, @V and @VER@; OpenLine appends " IM".
  std::string version;
  // The sysop's F9 when no information screen covers the local screen (given
  // to OpenLine); the news door has none.
  std::function<void()> infoScreen;
};

// The call watchdog's state.
struct WatchState {
  TickTimer callTimer;
  uint8_t reserveMinutes = 2;
  int64_t lastShownSeconds = 2147483647;
  bool warned = false;
  bool expired = false;  // the expiry text has been sent; the door is ending
};

struct Door {
  explicit Door(const Platform& from)
      : platform(from), localKeys(platform), writer(*from.screen), ansi(*from.screen) {}
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  Platform platform;
  // The sysop's keys (the local terminal's and the monitors'), held ones first.
  HeldKeyboard localKeys;
  CallInfo call;
  TerminalState term;
  ProgramInfo program;
  std::unique_ptr<Port> port;  // the port handle; null in local mode
  LineState lineState = LineState::kUnknown;
  // Closing the line hangs the caller up (SetAutoLogoff); the transfer run
  // and its window show it.
  bool autoLogoff = false;
  std::vector<MacroEntry> macros;
  WatchState watch;
  ScreenWriter writer;
  // The local screen's ANSI interpreter, which SendRaw draws display screens
  // through. Its state (a saved cursor, a sequence cut between two lines of
  // a screen) lasts from one text to the next, so it lives as long as the
  // call.
  AnsiInterpreter ansi;
  // The caller's bytes on their way to keys: a sequence under way, and keys
  // decoded ahead of time (looking past an ESC) that the next key read
  // takes first.
  KeyDecoder callerDecoder;
  // What the call is doing, for the monitors' listing: "menu", "reading",
  // "download".
  std::string activity = "menu";
  // When the call's wait last looked at all it watches: a wait, or a look
  // without waiting (GlanceAround) between the keys of a caller who types
  // without pause or the blocks of a transfer the line never holds up;
  // and the passes since that found something without a wait (the clock is
  // read only every few of them: a flood's keys come a few a microsecond).
  int64_t lastLookMs = -1000000;
  unsigned passesSinceLook = 0;

  Clock& clock() { return *platform.clock; }
  Screen& screen() { return *platform.screen; }
  FileOps& files() { return *platform.files; }
  // A port is in use: not local mode and the line is open.
  bool HasPort() const { return !term.localMode && port != nullptr; }
};

// The local screen, for drawing what the caller is sent: the one place that
// decides whether that is drawn. While the sysop's information screen covers
// it nothing is (the information screen is the sysop's own; the door's
// screen is drawn again when it goes).
template <class Draw>
void DrawLocally(Door& door, Draw&& draw) {
  if (!door.term.infoScreenShown) draw(door.screen());
}

// Whether the sysop's ordinary keys count as typing: answers at a prompt,
// and a key that stops output. Under the information screen they are the
// information screen's, so the call ignores them (its function keys still
// act).
inline bool LocalTypingCounts(const Door& door) {
  return !door.term.infoScreenShown;
}

// Brings the sysop's terminal up to date with the local screen.
void PresentLocal(Door& door);
// Whether anyone watches the local screen (false when the door runs headless).
bool LocalScreenWatched(Door& door);
// A line for the sysop alone: plain, on the local screen and in the sysop's
// record; never sent to the caller.
void SysopLine(Door& door, std::string_view text);
// A memory request that could not be met: "Insufficient memory!!!" for the
// sysop, and the end of the door (code 0).
[[noreturn]] void OutOfMemoryExit(Door& door);

}  // namespace tarnell
