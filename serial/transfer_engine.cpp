/*
 * Runs a protocol sender machine behind the TransferEngine interface and builds such engines for
 * the three protocol families. Settings stored on the engine are moved into the machine when
 * Transmit() starts, and its hooks are wrapped so that the user's hooks receive the engine. The
 * machine owns the live figures; Sync() copies them into the engine's fields before each hook and
 * as the driver runs. The factories pick a machine and hand its ownership to the engine, which
 * keeps only references to the port and clock, so both must outlive it.
 */
#include "serial/transfer_engine.h"

#include <utility>

#include "serial/sender_driver.h"
#include "serial/senders.h"

namespace tarnell {

namespace {

// A sender machine behind the engine interface: the hooks get the engine,
// and the figures are copied out of the machine before each of them.
class MachineEngine final : public TransferEngine {
 public:
  MachineEngine(std::unique_ptr<SenderMachine> machine, Port& port, Clock& clock)
      : machine_(std::move(machine)), port_(port), clock_(clock) {}

  void Transmit() override {
    SenderSetup setup;
    setup.lineRate = lineRate;
    setup.fileName = fileName;
    setup.zmodemRecovery = recovery;
    setup.zmodemWindow = zmodemWindow;
    SenderHooks hooks;
    // With no hook set this returns false, so a batch ends without a file.
    hooks.nextFile = [this](std::string& name) {
      Sync();
      return nextFileHook && nextFileHook(*this, name);
    };
    hooks.log = [this](LogEvent event) {
      Sync();
      if (logHook) logHook(*this, event);
    };
    hooks.status = [this](bool starting, bool ending) {
      Sync();
      if (statusHook) statusHook(*this, starting, ending);
    };
    machine_->Setup(std::move(setup), std::move(hooks));
    // The engine's figures are fields its users read at any moment (a fake
    // line's receiver does, while bytes are handed over): kept in step.
    DriveSender(
        *machine_, port_, clock_, [this] { return port_.AbortRequested(); }, [this] { Sync(); },
        waits_);
    // Picks up whatever changed after the last hook, so that Status() gives the final outcome.
    Sync();
  }

  SenderFigures Figures() override {
    // The machine holds no port, so it must be told what is still queued, and the time, before its
    // figures are copied.
    machine_->LineHolds(port_.OutputWaiting(), clock_.MonotonicMs());
    Sync();
    return machine_->Figures();
  }

  int64_t BytesTransferred() override {
    machine_->LineHolds(port_.OutputWaiting(), clock_.MonotonicMs());
    Sync();
    return bytesTransferred;
  }

  int64_t ElapsedTicks() override {
    const SenderFigures& f = machine_->Figures();
    // A negative start means that no file has started yet.
    if (f.startMs < 0) return 0;
    const int64_t end = f.endMs >= 0 ? f.endMs : clock_.MonotonicMs();
    // Each time is cut to whole ticks before subtracting, so tick boundaries are counted: from 54
    // ms (tick 0) to 55 ms (tick 1) is one tick.
    return end * 182 / 10000 - f.startMs * 182 / 10000;
  }

 private:
  void Sync() {
    const SenderFigures& f = machine_->Figures();
    status = machine_->Status();
    protocolType = f.protocol;
    checkType = f.check;
    fileSize = f.fileSize;
    bytesTransferred = f.bytesSent;
    blockSize = f.blockSize;
    blockErrors = f.blockErrors;
    totalErrors = f.totalErrors;
    // An empty name leaves the one given to SetFileName() in place.
    if (!f.file.empty() && f.file != fileName) fileName = f.file;
  }

  std::unique_ptr<SenderMachine> machine_;
  Port& port_;
  Clock& clock_;
};

}  // namespace

SenderFigures TransferEngine::Figures() {
  SenderFigures f;
  f.file = fileName;
  f.fileSize = fileSize;
  // The virtual call lets an engine that overrides it supply a fresh count.
  f.bytesSent = BytesTransferred();
  f.blockSize = blockSize;
  f.blockErrors = blockErrors;
  f.totalErrors = totalErrors;
  f.protocol = protocolType;
  f.check = checkType;
  return f;
}

std::unique_ptr<TransferEngine> EngineOver(std::unique_ptr<SenderMachine> machine, Port& port,
                                           Clock& clock) {
  return std::make_unique<MachineEngine>(std::move(machine), port, clock);
}

std::unique_ptr<SenderMachine> MakeSenderMachine(const ProtocolInfo& protocol, FileShelf& files) {
  switch (protocol.family) {
    case SenderFamily::kXmodem:
      return XymodemMachine(files, false, protocol.oneK, protocol.gMode);
    case SenderFamily::kYmodem:
      return XymodemMachine(files, true, protocol.oneK, protocol.gMode);
    case SenderFamily::kZmodem:
      return ZmodemMachine(files);
  }
  return nullptr;
}

std::unique_ptr<TransferEngine> XmodemInit(Port& port, Clock& clock, FileShelf& files, bool oneK,
                                           bool gMode) {
  // gMode alone is enough for 1K blocks: the machine takes either flag as asking for them.
  return EngineOver(XymodemMachine(files, false, oneK, gMode), port, clock);
}

std::unique_ptr<TransferEngine> YmodemInit(Port& port, Clock& clock, FileShelf& files, bool oneK,
                                           bool gMode) {
  return EngineOver(XymodemMachine(files, true, oneK, gMode), port, clock);
}

std::unique_ptr<TransferEngine> ZmodemInit(Port& port, Clock& clock, FileShelf& files) {
  return EngineOver(ZmodemMachine(files), port, clock);
}

Result<std::unique_ptr<TransferEngine>, KitCode> MakeSender(const ProtocolInfo& protocol,
                                                            Port& port, Clock& clock,
                                                            FileShelf& files) {
  auto machine = MakeSenderMachine(protocol, files);
  // Checked before wrapping, because the engine uses its machine without a null test.
  if (!machine) return Failed(KitCode::kProtocolError);
  return EngineOver(std::move(machine), port, clock);
}

}  // namespace tarnell
