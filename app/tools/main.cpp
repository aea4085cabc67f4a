// quillan: the news door. A BBS starts it in the node directory with the
// caller's line as standard input and output (or TARNELL_LINE naming the
// device); "quillan LOCAL" starts a test call at the sysop's terminal;
// "quillan monitor [N]" lists the running doors or watches node N.
#include <syslog.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/monitor_command.h"
#include "app/startup.h"
#include "door/drop_file.h"
#include "door/local_terminal.h"
#include "door/monitor_server.h"
#include "door/poll_waiter.h"
#include "door/stdio_line.h"
#include "serial/signals.h"
#include "support/clock.h"
#include "support/files.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // --help, --version, check and an unknown option are answered before
  // anything of a call (signals, the log, the line) is set up.
  if (auto code =
          quillan::AnswerCommandLine(std::vector<std::string>(argv, argv + argc), stdout, stderr))
    return *code;
  tarnell::InstallDoorSignals();
  if (argc > 1 && std::string(argv[1]) == "monitor")
    return quillan::RunMonitorCommand(std::vector<std::string>(argv + 1, argv + argc));
  openlog("quillan", LOG_PID, LOG_USER);

  tarnell::SystemClock clock;
  tarnell::Screen screen;
  tarnell::StdioLineOpener lineOpener(clock);
  quillan::Session* session = nullptr;
  // The local terminal is chosen once the line is known: asked at its first use.
  tarnell::LocalTerminal local(
      [&]() -> int { return session && !session->door.term.localMode ? lineOpener.LineFd() : -1; });
  // The sysop's monitors see the same screen and type as the local keyboard.
  tarnell::MonitorServer monitors(clock, screen);
  tarnell::SysopKeyboard keyboard(local, monitors);
  tarnell::PollWaiter waiter(&local, screen, &monitors);

  tarnell::Platform platform;
  platform.clock = &clock;
  platform.screen = &screen;
  platform.keyboard = &keyboard;
  platform.waiter = &waiter;
  platform.presenter = &local;
  platform.monitor = &monitors;
  platform.lineOpener = &lineOpener;
  platform.sysopLog = [&local](std::string_view text) {
    if (local.Headless()) syslog(LOG_NOTICE, "%.*s", static_cast<int>(text.size()), text.data());
  };
  platform.startDirectory = tarnell::CurrentDirectory();
  platform.programPath = tarnell::ResolveProgramPath(argc > 0 ? argv[0] : "quillan",
                                                     platform.startDirectory, std::getenv("PATH"));

  quillan::Session s(platform);
  session = &s;
  std::vector<std::string> args(argv, argv + argc);
  int code = quillan::RunQuillan(s, args);
  local.Present(screen);
  local.Shutdown();
  monitors.Close();
  closelog();
  return code;
}
