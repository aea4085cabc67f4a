// What the door's transfer run sees of a protocol sender: set-up hooks, one
// transmit call that returns at the end of the batch, and the figures the
// status window reads while it runs. The kit's engines are sender machines
// (senders.h) run over the Port and the Clock by the sender driver; the
// machines themselves hold neither.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serial/file_source.h"
#include "serial/kit_status.h"
#include "serial/port.h"
#include "serial/protocols.h"
#include "serial/sender_machine.h"
#include "support/clock.h"
#include "support/result.h"

namespace tarnell {

class LineWaits;
using SenderWaits = LineWaits;

class TransferEngine {
 public:
  // status: once with starting, repeatedly with neither, once with ending.
  using StatusHook = std::function<void(TransferEngine&, bool starting, bool ending)>;
  using LogHook = std::function<void(TransferEngine&, LogEvent event)>;
  // Fills in the next file's path; false when no file follows.
  using NextFileHook = std::function<bool(TransferEngine&, std::string& name)>;

  virtual ~TransferEngine() = default;

  void SetStatusHook(StatusHook hook) { statusHook = std::move(hook); }
  void SetLogHook(LogHook hook) { logHook = std::move(hook); }
  void SetNextFileHook(NextFileHook hook) { nextFileHook = std::move(hook); }
  // Bits per second of the caller's connection; a tenth is characters a second.
  void SetLineRate(int64_t bitsPerSecond) { lineRate = bitsPerSecond; }
  // XMODEM's single file.
  void SetFileName(std::string path) { fileName = std::move(path); }
  // ZMODEM: ask the receiver to resume a file it holds part of.
  void ZmodemSetRecovery(bool on) { recovery = on; }
  // ZMODEM: the most data the sender may have out beyond the receiver's
  // last ZACK (0, the default: none, the stream goes on until a ZRPOS
  // turns it round). Below kMinZmodemWindow it is taken as that.
  void ZmodemSetWindow(int64_t bytes) { zmodemWindow = bytes; }
  static constexpr int64_t kMinZmodemWindow = SenderSetup::kMinZmodemWindow;

  // Where a machine's driver blocks while Transmit() runs (null, the
  // default: on the line alone). Outlives the transfer.
  void SetWaits(SenderWaits* waits) { waits_ = waits; }
  // Sends the batch; returns when it has ended. Status() is kOk on success.
  virtual void Transmit() = 0;
  KitCode Status() const { return status; }

  // The figures as one value, the current file's bytes as far as the line
  // has sent them: what the status window reads. A machine's own value;
  // an engine without one (a test's) gives its fields.
  virtual SenderFigures Figures();

  // Single figures.
  ProtocolKind ProtocolType() const { return protocolType; }
  CheckKind CheckType() const { return checkType; }
  int64_t FileSize() const { return fileSize; }
  // Bytes of the current file that have left the output buffer.
  virtual int64_t BytesTransferred() { return bytesTransferred; }
  // Ticks since the current file started.
  virtual int64_t ElapsedTicks() = 0;
  int BlockSize() const { return blockSize; }
  int BlockErrors() const { return blockErrors; }
  int TotalErrors() const { return totalErrors; }
  const std::string& CurrentFile() const { return fileName; }

 protected:
  StatusHook statusHook;
  LogHook logHook;
  NextFileHook nextFileHook;
  int64_t lineRate = 0;
  std::string fileName;
  bool recovery = false;
  int64_t zmodemWindow = 0;

  KitCode status = KitCode::kOk;
  ProtocolKind protocolType = ProtocolKind::kXmodem;
  CheckKind checkType = CheckKind::kNone;
  int64_t fileSize = 0;
  int64_t bytesTransferred = 0;
  int blockSize = 0;
  int blockErrors = 0;
  int totalErrors = 0;
  SenderWaits* waits_ = nullptr;
};

// The engines, reading their files from `files`, which outlives them.
std::unique_ptr<TransferEngine> XmodemInit(Port& port, Clock& clock, FileShelf& files, bool oneK,
                                           bool gMode);
std::unique_ptr<TransferEngine> YmodemInit(Port& port, Clock& clock, FileShelf& files, bool oneK,
                                           bool gMode);
std::unique_ptr<TransferEngine> ZmodemInit(Port& port, Clock& clock, FileShelf& files);
// A machine as an engine: Transmit() drives it over `port` with `clock`,
// the port's abort hook as the sysop's cancel.
std::unique_ptr<TransferEngine> EngineOver(std::unique_ptr<SenderMachine> machine, Port& port,
                                           Clock& clock);
// The senders' factory: the kit's engine for a protocol of the table, set up
// as the table says; kProtocolError for a protocol the kit has no sender for.
Result<std::unique_ptr<TransferEngine>, KitCode> MakeSender(const ProtocolInfo& protocol,
                                                            Port& port, Clock& clock,
                                                            FileShelf& files);

}  // namespace tarnell
