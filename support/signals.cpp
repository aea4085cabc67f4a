/*
 * Notes hang-up and terminate signals in one atomic and writes a byte to a pipe, so a wait on
 * SignalWakeFd wakes and PendingSignal tells which came. Fatal signals instead walk a fixed table
 * of terminals, restore each and then end the process.
 */
#include "support/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace tarnell {
namespace {

// Async-signal-safe state; see the header for why it is global.
std::atomic<int> g_pending{0};  // DoorSignal as int
int g_pipe[2] = {-1, -1};

struct Restore {
  int fd = -1;
  termios settings{};
  const char* resetText = nullptr;
};
constexpr int kMaxRestores = 4;
Restore g_restores[kMaxRestores];

void OnSignal(int sig) {
  int saved = errno;
  int kind = sig == SIGHUP ? static_cast<int>(DoorSignal::kHangUp)
                           : static_cast<int>(DoorSignal::kTerminate);
  // A hang-up wins over a later terminate: the line is gone either way.
  int expected = 0;
  // The exchange succeeds only from 0, so SIGTERM after SIGHUP leaves kHangUp, while SIGHUP after
  // SIGTERM overwrites kTerminate.
  if (!g_pending.compare_exchange_strong(expected, kind) &&
      kind == static_cast<int>(DoorSignal::kHangUp))
    g_pending.store(kind);
  if (g_pipe[1] >= 0) {
    char c = 1;
    // The pipe is non-blocking: when it is full the byte is dropped, and those already in it still
    // wake the reader.
    [[maybe_unused]] auto n = write(g_pipe[1], &c, 1);
  }
  errno = saved;
}

void OnFatal(int sig) {
  for (auto& r : g_restores) {
    if (r.fd < 0) continue;
    if (r.resetText) [[maybe_unused]]
      auto n = write(r.fd, r.resetText, strlen(r.resetText));
    tcsetattr(r.fd, TCSANOW, &r.settings);
  }
  // The signal stays blocked while its handler runs, so the raised one takes the default action as
  // the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void InstallDoorSignals() {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction fa {};
  fa.sa_handler = OnFatal;
  sigemptyset(&fa.sa_mask);
  fa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) sigaction(s, &fa, nullptr);
}

int SignalWakeFd() {
  return g_pipe[0];
}

DoorSignal PendingSignal() {
  return static_cast<DoorSignal>(g_pending.load());
}

void RegisterTerminalRestore(int fd, const termios& settings, const char* resetText) {
  for (auto& r : g_restores)
    if (r.fd == fd || r.fd < 0) {
      r.settings = settings;
      r.resetText = resetText;
      // The descriptor is set last because OnFatal skips slots below 0, and a new slot is still
      // being filled until here.
      r.fd = fd;
      return;
    }
}

void UnregisterTerminalRestore(int fd) {
  for (auto& r : g_restores)
    if (r.fd == fd) r.fd = -1;
}

// An ignored SIGPIPE and the blocked-signal mask both survive exec, so a child program would
// otherwise inherit them.
void ResetSignalsForChild() {
  for (int s :
       {SIGHUP, SIGTERM, SIGINT, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT})
    signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace tarnell
