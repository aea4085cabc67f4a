// tarnell-send: sends files with one of the kit's protocol senders over its
// own standard input and output, as sz does, so that a shell user or a
// script can hand files to a receiver on the other end of the line:
//
//   tarnell-send [--xmodem | --xmodem-1k | --xmodem-1k-g | --ymodem |
//                 --ymodem-g | --zmodem] [--telnet] FILE...
//
// ZMODEM is the default. --telnet speaks telnet on the line (0xFF doubled,
// the caller's commands consumed), as the door does on a TCP socket. A
// terminal line is put into raw mode for the transfer and back as it was
// afterwards. TARNELL_ZMODEM_WINDOW sets a ZMODEM window, as in the door.
// Progress and results go to standard error only; the exit status is 0
// only when every file arrived.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serial/fd_port.h"
#include "serial/file_source.h"
#include "serial/kit_status.h"
#include "serial/protocols.h"
#include "serial/sender_driver.h"
#include "serial/senders.h"
#include "serial/telnet_port.h"
#include "support/clock.h"
#include "support/signals.h"

namespace {

using namespace tarnell;

int Usage() {
  std::fprintf(stderr,
               "usage: tarnell-send [--xmodem | --xmodem-1k | --xmodem-1k-g | --ymodem |"
               " --ymodem-g | --zmodem] [--telnet] FILE...\n");
  return 2;
}

// Counts the files that arrived and reports each outcome on stderr.
struct Results {
  size_t sent = 0;
  void Log(const SenderMachine& m, LogEvent event) {
    const SenderFigures& f = m.Figures();
    if (event == LogEvent::kFileSent) {
      ++sent;
      std::fprintf(stderr, "%s: %lld bytes sent\n", f.file.c_str(),
                   static_cast<long long>(f.fileSize));
    } else if (event == LogEvent::kFileFailed) {
      std::fprintf(stderr, "%s: failed: %s\n", f.file.c_str(), ErrorText(m.Status()).c_str());
    } else if (event == LogEvent::kFileSkipped) {
      std::fprintf(stderr, "%s: skipped by the receiver\n", f.file.c_str());
    }
  }
};

// Runs one sender to its end over the line; its status, or the set-up's.
KitCode RunSender(const ProtocolInfo& p, Port& port, Clock& clock, int64_t window, Results& results,
                  const std::vector<std::string>& files, size_t& next) {
  auto machine = MakeSenderMachine(p, DiskFiles());
  if (!machine) return KitCode::kProtocolError;
  SenderSetup setup;
  setup.zmodemWindow = window;
  SenderHooks hooks;
  hooks.log = [&](LogEvent event) { results.Log(*machine, event); };
  if (!p.batch) {
    setup.fileName = files[next++];
  } else {
    hooks.nextFile = [&](std::string& name) {
      if (next >= files.size()) return false;
      name = files[next++];
      return true;
    };
  }
  machine->Setup(std::move(setup), std::move(hooks));
  return DriveSender(*machine, port, clock, [] { return PendingSignal() != DoorSignal::kNone; });
}

}  // namespace

int main(int argc, char** argv) {
  const ProtocolInfo* protocol = &ProtocolOf(ProtocolKind::kZmodem);
  bool telnet = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const ProtocolInfo* found = ProtocolForOption(argv[i]);
    if (std::strcmp(argv[i], "--telnet") == 0) {
      telnet = true;
    } else if (found) {
      protocol = found;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return Usage();
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) return Usage();
  int64_t window = ZmodemWindowFromEnvironment();
  if (window < 0) {
    std::fprintf(stderr, "tarnell-send: %s is no number of bytes; no window is used\n",
                 kZmodemWindowVariable);
    window = 0;
  }

  InstallDoorSignals();
  SystemClock clock;
  auto line = std::make_unique<FdPort>(STDIN_FILENO, STDOUT_FILENO, clock);
  if (!line->MakeRaw()) {
    std::fprintf(stderr, "tarnell-send: cannot put the terminal into raw mode\n");
    return 1;
  }
  std::unique_ptr<Port> held = std::move(line);
  if (telnet) held = std::make_unique<TelnetPort>(std::move(held), clock);
  Port& port = *held;

  Results results;
  KitCode status = KitCode::kOk;
  size_t next = 0;
  // XMODEM knows one file per session: one engine for each, and a failed
  // file ends the run. The batch protocols take the whole list at once.
  for (;;) {
    status = RunSender(*protocol, port, clock, window, results, files, next);
    if (protocol->batch || status != KitCode::kOk || next >= files.size()) break;
    port.WaitOutput(0, 5000);
  }
  port.WaitOutput(0, 10000);
  port.Close();
  if (status != KitCode::kOk) std::fprintf(stderr, "tarnell-send: %s\n", ErrorText(status).c_str());
  return results.sent == files.size() && status == KitCode::kOk ? 0 : 1;
}
