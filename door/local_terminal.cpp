#include "door/local_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/curses_terminal.h"

namespace tarnell {
namespace {

bool SameDevice(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

LocalTerminal::LocalTerminal(std::function<int()> lineFd) : lineFd_(std::move(lineFd)) {}

LocalTerminal::~LocalTerminal() { Shutdown(); }

CursesTerminal* LocalTerminal::Choose() {
  if (chosen_) return terminal_.get();
  chosen_ = true;
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return nullptr;  // no controlling terminal: nobody watches
  int line = lineFd_ ? lineFd_() : -1;
  bool isLine = line >= 0 && SameDevice(tty, line);
  close(tty);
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
int LocalTerminal::InputFd() const { return terminal_ ? terminal_->InputFd() : -1; }

}  // namespace tarnell
