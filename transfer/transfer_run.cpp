// The run in its order: "@N@N", then either the local copy or the time
// check, the protocol choice, the sender and the result lines. The abort
// test installed on the port (Ctrl+PgDn, the end of the time, a lost
// carrier) stays there for the rest of the call.
#include "transfer/transfer_run.h"

#include <fcntl.h>
#include <unistd.h>

#include "door/call_line_waits.h"
#include "door/call_wait.h"
#include "door/caller_port.h"
#include "door/cursor.h"
#include "door/display.h"
#include "door/input.h"
#include "door/line.h"
#include "door/output.h"
#include "door/watchdog.h"
#include "serial/timers.h"
#include "support/clock_text.h"
#include "support/files.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr size_t kCopyPathMax = 40;
constexpr int64_t kResultDelayMs = 3000;

// A path typed or queued relative to `base` (which ends in "/").
std::string Absolute(const std::string& base, const std::string& path) {
  return !path.empty() && path.front() == '/' ? path : base + path;
}

// The directory that was current when the copy began; going back to it
// works even when its name holds characters a typed path could not.
class DirectoryKeeper {
 public:
  DirectoryKeeper() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  void Return() {
    if (fd_) [[maybe_unused]]
      int rc = ::fchdir(fd_.get());
  }

 private:
  UniqueFd fd_;
};

void LocalCopy(Door& door, DownloadQueue& queue, FileOps& ops) {
  SendCoded(door, "@0E@Enter Path to Copy Files To: [" + std::string(kCopyPathMax, ' ') + "]@0F@");
  door.screen().GotoXY(31, door.screen().CursorRow());
  // The sysop's own directory: taken as typed, case and every character
  // Linux allows in a name.
  std::string dir = InputLine(door, "", static_cast<int>(kCopyPathMax));
  std::string startDir = CurrentDirectory();
  DirectoryKeeper start;
  if (!dir.empty()) {
    EnterDirectory(dir, true);
    // The slash is added even to a full 40 characters: cut off, it would
    // join the directory and the file name into one.
    if (dir.back() != '/') dir += '/';
    // Paths are taken from where the door stood when the sysop typed them.
    dir = Absolute(startDir, dir);
    SendCoded(door, "@N");
    QueueSweep(queue, [&](const QueueEntry& e) {
      std::string source = Absolute(startDir, e.path);
      std::string name = FileNameOf(e.path);
      CopyResult copy = CopyFile(source, dir + name, ops);
      // A disk that fails to read or close is past what the caller can mend.
      if (copy.endsDoor) EndDoor(copy.dosError);
      if (copy.Done()) {
        SendCoded(door, "@N@0E@Transfered: @0B@" + name);
        return true;
      }
      std::string line = "@N@0E@Transfer Failed: @0B@" + name;
      if (!FileExists(source)) line += "@0C@ file not found on disk.";
      SendCoded(door, line);
      return false;
    });
  }
  // The program directory, where the door was when the copy began.
  start.Return();
  SendCoded(door, "@N");
  if (door.autoLogoff)
    SendCoded(door, "@C");
  else
    PressEnter(door);
}

// False (after telling the caller) when the estimate is longer than the
// time left. An unknown line rate gives no estimate; the call timer still
// ends the call if the transfer outlasts it.
bool TimeSuffices(Door& door, const DownloadQueue& queue) {
  HeedWatch(door, TimeWatch(door, false));
  int64_t left = SecondsLeft(door.clock(), door.watch.callTimer);
  int64_t cps = door.call.charsPerSecond;
  SendCoded(door, "@0E@Estimated transfer time: @0B@" +
                      (cps > 0 ? ElapsedWords(queue.totalBytes, cps) : std::string("unknown")));
  SendCoded(door, "@N@0E@Time left in call      : @0B@" + ElapsedWords(left, 1));
  if (cps > 0 && queue.totalBytes / cps > left) {
    SendCoded(door, "@N@N@0C@Insufficient time left, please edit queued file(s).@N");
    PressEnter(door);
    return false;
  }
  return true;
}

// A sender that cannot be set up means the memory is gone.
std::unique_ptr<TransferEngine> EnsureMade(Door& door,
                                           Result<std::unique_ptr<TransferEngine>, KitCode> made) {
  if (!made || !*made) OutOfMemoryExit(door);
  return std::move(*made);
}

void Hook(Door& door, DownloadQueue& queue, TransferProgress& progress, TransferEngine& e) {
  e.SetLogHook([&door, &queue, &progress](TransferEngine& en, LogEvent event) {
    FileEventHook(door, queue, progress, en, event);
  });
  e.SetStatusHook([&door, &queue, &progress](TransferEngine& en, bool starting, bool ending) {
    TransferStatusHook(door, queue, progress, en, starting, ending);
  });
  e.SetLineRate(door.call.baudRate);
}

void SendBatch(Door& door, DownloadQueue& queue, TransferProgress& progress, const TransferKit& kit,
               const ProtocolInfo& protocol) {
  Port& port = *door.port;
  // The senders wait in the call's one wait.
  CallLineWaits waits(door, SysopKeys::kWake);
  auto make = [&] {
    auto e = EnsureMade(door, kit.make(protocol, port, door.clock()));
    Hook(door, queue, progress, *e);
    e->SetWaits(&waits);
    return e;
  };
  if (protocol.batch) {
    auto e = make();
    if (protocol.family == SenderFamily::kZmodem) e->ZmodemSetRecovery(true);
    e->SetNextFileHook([&queue, &progress](TransferEngine&, std::string& name) {
      return NextFileHook(queue, progress, name);
    });
    e->Transmit();
    return;
  }
  // XMODEM knows one file per session: a sender for each.
  for (int p = 1; p <= queue.count; ++p) {
    door.screen().GotoXY(1, 22);
    // The caller starts the receiver when this prompt shows; what came in
    // before it (keys, the last answers of the receiver of the file before)
    // must not be taken for the new receiver's request.
    port.PurgeInput();
    SendCoded(door,
              "@N@0E@Ready to send: @0F@" + PadRight(FileNameOf(queue.Entry(p).path), ' ', 12));
    // The receiver must see nothing of the prompt once the blocks start.
    DrainOutput(door, 0);
    auto e = make();
    std::string name;
    NextFileHook(queue, progress, name);
    e->SetFileName(name);
    e->Transmit();
    // A batch the caller's side broke off (or the abort test) ends here.
    if (e->Status() != KitCode::kOk) break;
  }
}

void ShowResults(Door& door, DownloadQueue& queue) {
  door.screen().GotoXY(1, 22);
  RestoreCursor(door);
  Pause(door, kResultDelayMs);
  // What the receiver sent after the end of its session (its last replies,
  // a cancel) is no answer to the prompts that follow.
  if (door.HasPort()) door.port->PurgeInput();
  {
    PromptScope prompt(door.term);
    SendCoded(door, "@N");
    QueueSweep(queue, [&](const QueueEntry& e) {
      std::string line = "@N@0B@" + PadRight(FileNameOf(e.path), ' ', 12);
      if (e.sentOk) {
        SendCoded(door, line + "@0E@ - SUCCESSFUL! CPS = " + NumberWithCommas(e.cps, 4));
        return true;
      }
      line += "@0C@ Failed.";
      if (!FileExists(e.path)) line += "  Not found on disk.";
      SendCoded(door, line);
      return false;
    });
    SendCoded(door, "@N");
  }
  if (!door.autoLogoff) PressEnter(door);
}

}  // namespace

void ProtocolMenu(Door& door) {
  bool ec = door.call.errorCorrecting;
  PromptScope prompt(door.term);
  SendCoded(door, "@N@N@0E@Please select a protocol:@N@N");
  // Four to the first line, the rest (the G modes only with error
  // correction) to the second; the first line ends without blanks.
  std::string lines[2], keys;
  for (int slot = 0; slot < static_cast<int>(Protocols().size()); ++slot) {
    for (const ProtocolInfo& p : Protocols()) {
      if (p.menuSlot != slot || (p.gMode && !ec)) continue;
      std::string& line = lines[slot < 4 ? 0 : 1];
      line += "[@0F@" + std::string(1, p.key) + "@0E@] " +
              (slot == 3 ? std::string(p.menuName) : PadRight(p.menuName, ' ', 13));
      keys += std::string(keys.empty() ? "" : " ") + p.key;
    }
  }
  SendCoded(door, lines[0] + "@N");
  SendCoded(door, lines[1]);
  SendCoded(door, "@N@N");
  SendCoded(door, "Select [@0F@" + keys + "@0E@] ? ");
  DrawInputField(door, 1, ' ');
}

const ProtocolInfo* ChooseProtocol(Door& door) {
  for (;;) {
    bool menu = door.call.defaultProtocol == 'N';
    if (menu) ProtocolMenu(door);
    for (;;) {
      // The default letter is taken as the drop file gives it: a lower-case
      // letter is refused like any other.
      Key got = menu ? GetKey(door, true) : Key{static_cast<uint8_t>(door.call.defaultProtocol)};
      uint8_t key = got.character;
      bool cursorKey = got.IsCursor();
      const ProtocolInfo* protocol =
          cursorKey ? nullptr : ProtocolForKey(key, door.call.errorCorrecting);
      if (protocol) return protocol;
      if (!cursorKey && (key == '\r' || key == 'Q')) return nullptr;
      if (!menu) {
        door.call.defaultProtocol = 'N';
        break;
      }
      // Back over the echoed key; a cursor key echoed nothing.
      if (!cursorKey) SendCoded(door, "@B");
    }
  }
}

bool NextFileHook(const DownloadQueue& queue, const TransferProgress& progress, std::string& name) {
  if (progress.currentFile < 1 || progress.currentFile > queue.count) return false;
  name = queue.Entry(progress.currentFile).path;
  return FileExists(name);
}

void FileEventHook(Door& door, DownloadQueue& queue, TransferProgress& progress,
                   TransferEngine& engine, LogEvent event) {
  if (event != LogEvent::kFileSent && event != LogEvent::kFileFailed &&
      event != LogEvent::kFileSkipped)
    return;
  int64_t seconds = TicksToSeconds(engine.ElapsedTicks());
  if (event == LogEvent::kFileSent && progress.currentFile >= 1 &&
      progress.currentFile <= queue.count) {
    QueueEntry& e = queue.Entry(progress.currentFile);
    e.sentOk = true;
    e.cps = static_cast<uint32_t>(engine.FileSize() / (seconds > 0 ? seconds : 1));
  }
  ++progress.currentFile;
  progress.lastFilePercent = 0;
  DrawBatchList(door, queue, progress);
  progress.batchSeconds += seconds;
  progress.batchDoneBytes += engine.FileSize();
}

void RunDownload(Door& door, DownloadQueue& queue, TransferProgress& progress,
                 const TransferKit& kit) {
  SendCoded(door, "@N@N");
  if (!door.HasPort()) {
    LocalCopy(door, queue, kit.fileOps ? *kit.fileOps : RealFileOps());
    return;
  }
  if (!TimeSuffices(door, queue)) return;
  const ProtocolInfo* protocol = ChooseProtocol(door);
  if (!protocol) return;
  // The sender goes without a window then; the sysop who set one should
  // know that it is not in force.
  if (protocol->family == SenderFamily::kZmodem && ZmodemWindowFromEnvironment() < 0)
    SysopLine(door,
              std::string(kZmodemWindowVariable) + " is no number of bytes; no window is used");
  progress.currentFile = 1;
  HideCursor(door);
  // Anything typed after the protocol key is no answer from a receiver.
  door.port->PurgeInput();
  SendCoded(door, "@N@N@0E@Get ready to receive " + NumberText(queue.count) + " file(s) via @0F@" +
                      protocol->callerName + "@N");
  door.port->SetAbortHook([&door] { return TransferAbortCheck(door); });
  {
    // The protocols' bytes pass the caller's line unchanged.
    BinaryLine binary(door);
    SendBatch(door, queue, progress, kit, *protocol);
  }
  ShowResults(door, queue);
}

}  // namespace tarnell
