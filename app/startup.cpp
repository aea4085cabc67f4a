#include "app/startup.h"

#include <new>

#include "app/config.h"
#include "app/menu.h"
#include "app/topics.h"
#include "door/call_monitors.h"
#include "door/cursor.h"
#include "door/drop_file.h"
#include "door/line.h"
#include "door/macros.h"
#include "door/program_runner.h"
#include "support/files.h"
#include "support/text.h"
#include "transfer/queue.h"

namespace quillan {

using namespace tarnell;

namespace {

// A door started as the binary itself (/usr/bin/quillan) rather than through
// the link in its door directory serves whatever directory the binary is in:
// the built-in menu and "not found" for every section. One line tells the
// sysop why.
void SayWhenNoSectionIsHere(Door& d) {
  for (int i = 1; i <= TopicTable::kSections; ++i)
    if (FileExists(FindFile("", TopicTable::files[static_cast<size_t>(i)]), d.files())) return;
  SysopLine(d, "No section file (ADVERTIS.LGR ... BONUS.LGR) in the door's directory " +
                   CurrentDirectory() + ": start the door through the link in its door directory.");
}

}  // namespace

void ExitHandler(Session& s) {
  Door& d = s.door;
  d.screen().SetWindow(1, 1, 80, 25);
  d.screen().SetAttr(7);
  d.screen().ClearWindow();
  CloseLine(d);
  NormalCursor(d);
}

DoorExit RunQuillan(Session& s, const std::vector<std::string>& args) {
  Door& d = s.door;
  int code = 0;
  std::string reason = "The call has ended.";
  // The handlers that run however the door ends, the newest first.
  ExitChain exits;
  try {
    s.runCommand = [&d](const CommandLine& command, int64_t limitMs) {
      return RunCommandPlain(d, command, limitMs);
    };
    d.writer.InitScreenWriter();
    InitDoorLibrary(d);
    d.program.version = std::string(kVersion);
    exits.Install([&s] { ExitHandler(s); });
    d.program.name = std::string(kProductName);
    d.term.ansiEnabled = true;
    d.term.localMode = true;
    std::string first = args.size() > 1 ? args[1] : "";
    bool local = UpperCaseText(first) == "LOCAL";
    LocateNodeDirectory(d, local ? std::string() : first, local);
    // From here on there is a node directory (or the start directory) to
    // keep the sysop's record in.
    if (d.platform.chooseSysopRecord)
      d.platform.chooseSysopRecord(d.call.nodeWorkPath.empty() ? d.platform.startDirectory
                                                               : d.call.nodeWorkPath);
    ReadConfiguration(d);
    d.autoLogoff = false;
    if (local)
      ApplyLocalDefaults(d);
    else
      ReadDropFile(d);
    // From now on it is known whether there is a caller's line at all.
    d.lineState = d.term.localMode ? LineState::kNone : LineState::kToOpen;
    SayWhenNoSectionIsHere(d);
    d.watch.callTimer = StartTimer(d.clock(), int64_t{d.call.timeLimitMinutes} * 60);
    QueueSetup(s.queue, 1);
    d.watch.reserveMinutes = 0;
    DrawStatusLine(s);
    StartMonitors(d);
    OpenLine(d, nullptr);
    DrawCallerTerminalField(s);
    SetStaticMacros(d);
    s.runCommand = [&d](const CommandLine& command, int64_t limitMs) {
      return RunCommandFullScreen(d, command, limitMs);
    };
    CheckCarrier(d, true);
    ShowMainMenu(s);
    MainLoop(s);
    reason = "The caller quit.";
  } catch (const DoorExit& e) {
    code = e.code;
    if (!e.reason.empty()) reason = e.reason;
  } catch (const std::bad_alloc&) {
    SysopLine(d, "Insufficient memory!!!");
    code = 0;
    reason = "Insufficient memory!!!";
  }
  // Before the exit handlers clear the screen: the monitors keep the last one.
  TellMonitorsCallEnded(d, reason);
  exits.Run();
  return DoorExit{code, reason};
}

}  // namespace quillan
