// quillan: the news door. A BBS starts it in the node directory with the
// caller's line as standard input and output (or TARNELL_LINE naming the
// device, or a socket the drop file names); "quillan LOCAL" starts a test
// call at the sysop's terminal; "quillan monitor [N]" lists the running
// doors or watches node N.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/monitor_command.h"
#include "app/startup.h"
#include "door/drop_file.h"
#include "door/last_words.h"
#include "door/local_terminal.h"
#include "door/monitor_server.h"
#include "door/poll_waiter.h"
#include "door/stdio_line.h"
#include "door/sysop_record.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/signals.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a socket the drop file names must be
  // one of these, never one the door opened itself.
  tarnell::InheritedDescriptors inherited = tarnell::InheritedDescriptors::Take();
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv, argv + argc);
  // --help, --version, check and an unknown option are answered before
  // anything of a call (signals, the log, the line) is set up.
  if (auto code = quillan::AnswerCommandLine(args, stdout, stderr)) return *code;
  tarnell::InstallDoorSignals();
  if (args.size() > 1 && args[1] == "monitor")
    return quillan::RunMonitorCommand(std::vector<std::string>(args.begin() + 1, args.end()));

  tarnell::SystemClock clock;
  tarnell::Screen screen;
  tarnell::StdioLineOpener lineOpener(clock, std::move(inherited));
  quillan::Session* session = nullptr;
  // What is known of the caller's line, for the choice of the sysop's
  // terminal and of standard error's use (door/local_terminal.h).
  auto lineFacts = [&] {
    tarnell::LineFacts line;
    line.openFd = lineOpener.LineFd();
    line.namedDevice = tarnell::LineNamesDevice(std::getenv("TARNELL_LINE"));
    if (!session) return line;
    const tarnell::Door& d = session->door;
    line.state = d.lineState;
    line.localDisplay = d.call.localDisplay;
    if (d.call.commType == 2 && lineOpener.TakesHandle(d.call.commHandle))
      line.handedSocket = d.call.commHandle;
    return line;
  };
  // The local terminal is chosen once it is known whether there is a line,
  // and which: until then nothing is drawn on any terminal.
  tarnell::LocalTerminal local([&] { return tarnell::SysopTerminalLine(lineFacts()); });
  // The sysop's monitors see the same screen and type as the local keyboard.
  tarnell::MonitorServer monitors(clock, screen);
  tarnell::SysopKeyboard keyboard(local, monitors);
  tarnell::PollWaiter waiter(&local, screen, &monitors);
  // Standard error is the sysop's too, unless it is the caller's line.
  tarnell::StderrUse stderrUse;

  tarnell::Platform platform;
  platform.clock = &clock;
  platform.screen = &screen;
  platform.keyboard = &keyboard;
  platform.waiter = &waiter;
  platform.presenter = &local;
  platform.monitor = &monitors;
  platform.lineOpener = &lineOpener;
  platform.plainTerminal = isatty(1) == 1 ? 1 : -1;
  platform.startDirectory = tarnell::CurrentDirectory();
  // The sysop's record: chosen once the node directory is known, and every
  // line for the sysop alone goes there.
  tarnell::SysopRecord record(tarnell::SysopRecord::FromEnvironment(platform.startDirectory));
  platform.chooseSysopRecord = [&](const std::string& nodeDirectory) {
    record.Choose(nodeDirectory, clock.Now());
  };
  platform.sysopLog = [&](std::string_view text) {
    if (session && !text.empty())
      record.Write(tarnell::NodePrefix(session->door), text, clock.Now());
  };
  // The telnet layer's later finding (a far end that speaks none) is the
  // sysop's alone.
  lineOpener.SetLaterNotes([&](const std::string& text) { platform.sysopLog(text); });
  platform.programPath = tarnell::ResolveProgramPath(argc > 0 ? argv[0] : "quillan",
                                                     platform.startDirectory, std::getenv("PATH"));

  quillan::Session s(platform);
  session = &s;
  tarnell::DoorExit end = quillan::RunQuillan(s, args);
  local.Present(screen);
  local.Shutdown();
  monitors.Close();
  // With the terminals put back: why the door ended, for the sysop, and in
  // the record when that is not standard error already.
  if (!stderrUse.IsCallersLine(lineFacts()))
    tarnell::WriteLine(2, tarnell::LastWordsLine(s.door, end));
  if (record.kind() != tarnell::SysopRecord::Kind::kStandardError)
    record.Write(tarnell::NodePrefix(s.door), tarnell::LastWordsText(end), clock.Now());
  return end.code;
}
