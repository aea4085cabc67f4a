#include "door/local_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "console/curses_terminal.h"
#include "door/last_words.h"

namespace tarnell {
namespace {

// The controlling terminal's device number, as the kernel keeps it (the
// seventh field of /proc/self/stat); opening /dev/tty only gives a
// descriptor whose own device number is that of /dev/tty itself.
dev_t ControllingTerminal() {
  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  // The command name in parentheses may hold blanks; fields follow its end.
  const char* p = strrchr(buf, ')');
  if (!p) return 0;
  int ttyNr = 0;
  char state = 0;
  int ppid = 0, pgrp = 0, session = 0;
  if (sscanf(p + 1, " %c %d %d %d %d", &state, &ppid, &pgrp, &session, &ttyNr) != 5) return 0;
  return static_cast<dev_t>(ttyNr);
}

bool IsControllingTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  dev_t ctty = ControllingTerminal();
  return ctty != 0 && major(st.st_rdev) == major(ctty) && minor(st.st_rdev) == minor(ctty);
}

}  // namespace

int SysopTerminalLine(const LineFacts& line) {
  if (line.state == LineState::kUnknown) return LocalTerminal::kLineUnknown;
  if (!line.localDisplay) return LocalTerminal::kNoLocalDisplay;
  if (line.state == LineState::kOpen) return line.openFd;
  if (line.state == LineState::kNone) return -1;
  // Not open yet, or it could not be opened: the line it is to be. A
  // handed-over socket or the device TARNELL_LINE names is no terminal of
  // the door's; standard input may be.
  return line.handedSocket >= 0 || line.namedDevice ? -1 : 0;
}

bool StderrUse::IsCallersLine(const LineFacts& line) {
  if (kept_) return *kept_;
  if (line.state == LineState::kNone) return false;
  int fd = line.openFd >= 0 ? line.openFd : line.handedSocket;
  bool is = tarnell::IsCallersLine(fd_, fd);
  if (line.openFd >= 0) kept_ = is;
  return is;
}

LocalTerminal::LocalTerminal(std::function<int()> lineFd) : lineFd_(std::move(lineFd)) {}

LocalTerminal::~LocalTerminal() {
  Shutdown();
}

CursesTerminal* LocalTerminal::Choose() {
  if (chosen_) return terminal_.get();
  int line = lineFd_ ? lineFd_() : -1;
  if (line == kLineUnknown) return nullptr;  // not yet: nothing is drawn
  chosen_ = true;
  if (line == kNoLocalDisplay) return nullptr;
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return nullptr;  // no controlling terminal: nobody watches
  close(tty);
  bool isLine = line >= 0 && IsControllingTerminal(line);
  if (!isLine) terminal_ = CursesTerminal::Open("/dev/tty");
  return terminal_.get();
}

void LocalTerminal::Present(const Screen& screen) {
  if (auto* t = Choose()) t->Present(screen);
}
void LocalTerminal::Suspend() {
  if (auto* t = Choose()) t->Suspend();
}
void LocalTerminal::Resume() {
  if (auto* t = Choose()) t->Resume();
}
void LocalTerminal::Shutdown() {
  if (terminal_) terminal_->Shutdown();
}
bool LocalTerminal::KeyPressed() {
  auto* t = Choose();
  return t && t->KeyPressed();
}
uint8_t LocalTerminal::ReadKey() {
  auto* t = Choose();
  return t ? t->ReadKey() : 0;
}
int LocalTerminal::InputFd() const {
  return terminal_ ? terminal_->InputFd() : -1;
}

}  // namespace tarnell
