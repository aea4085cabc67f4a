// quillan: the news door. A BBS starts it in the node directory with the
// caller's line as standard input and output (or TARNELL_LINE naming the
// device); "quillan LOCAL" starts a test call at the sysop's terminal.
#include <syslog.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "door/drop_file.h"
#include "door/local_terminal.h"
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
  openlog("quillan", LOG_PID, LOG_USER);

  tarnell::SystemClock clock;
  tarnell::Screen screen;
  tarnell::StdioLineOpener lineOpener(clock);
  quillan::Session* session = nullptr;
  // The local terminal is chosen once the line is known: asked at its first use.
  tarnell::LocalTerminal local(
      [&]() -> int { return session && !session->door.term.localMode ? lineOpener.LineFd() : -1; });
  tarnell::PollWaiter waiter(&local, screen);

  tarnell::Platform platform;
  platform.clock = &clock;
  platform.screen = &screen;
  platform.keyboard = &local;
  platform.waiter = &waiter;
  platform.presenter = &local;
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
  closelog();
  return code;
}
