// A protocol sender for tests: it talks to no receiver. Transmit() runs a
// script, by default a well-behaved batch: for each file the next-file hook
// names (or the one XMODEM file), the window's starting call, "file starts",
// a few updates with the figures moving, then "sent" (or what `outcome`
// says for that file), and the ending call. Tests set the figures directly
// and read what the door set up.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "serial/kit_status.h"
#include "serial/transfer_engine.h"
#include "support/fake_clock.h"

namespace tarnell {

class FakeEngine final : public TransferEngine {
 public:
  FakeEngine(FakeClock& clock, ProtocolKind type, bool batch) : clock_(clock), batch_(batch) {
    protocolType = type;
    checkType = CheckKind::kCrc16;
    blockSize = 1024;
  }
  ~FakeEngine() override {
    if (whenDone) whenDone(*this);
  }

  // Called as the engine goes (the door destroys it after the transmit).
  std::function<void(const FakeEngine&)> whenDone;

  // --- the script ---
  std::function<void(FakeEngine&)> script;
  // Called first thing in Transmit, before the script.
  std::function<void(FakeEngine&)> onTransmit;
  // Log event per file sent (by order); missing entries are "sent".
  std::vector<LogEvent> outcome;
  int64_t msPerFile = 2000;  // how long each file takes on the fake clock

  // --- figures, as the window reads them ---
  int64_t ticks = 0;
  int64_t ElapsedTicks() override { return ticks; }
  void SetFigures(int64_t size, int64_t sent, int64_t elapsedTicks) {
    fileSize = size;
    bytesTransferred = sent;
    ticks = elapsedTicks;
  }
  void SetErrors(int block, int total) {
    blockErrors = block;
    totalErrors = total;
  }
  void SetStatus(KitCode s) { status = s; }
  void SetCheckType(CheckKind c) { checkType = c; }
  void SetBlockSize(int b) { blockSize = b; }

  // --- what the door set up ---
  int64_t LineRate() const { return lineRate; }
  bool Recovery() const { return recovery; }
  const std::string& FileName() const { return fileName; }
  bool HasNextFileHook() const { return static_cast<bool>(nextFileHook); }
  std::vector<std::string> sentNames;
  int transmits = 0;

  // --- driving the hooks ---
  void Report(bool starting, bool ending) {
    if (statusHook) statusHook(*this, starting, ending);
  }
  void Log(LogEvent event) {
    if (logHook) logHook(*this, event);
  }
  bool Next(std::string& name) { return nextFileHook && nextFileHook(*this, name); }

  void Transmit() override {
    ++transmits;
    if (onTransmit) onTransmit(*this);
    if (script) {
      script(*this);
      return;
    }
    Report(true, false);
    size_t n = 0;
    for (;;) {
      std::string name;
      if (batch_) {
        if (!Next(name)) break;
      } else {
        if (n > 0) break;
        name = fileName;
      }
      LogEvent event = n < outcome.size() ? outcome[n] : LogEvent::kFileSent;
      ++n;
      struct stat st {};
      if (::stat(name.c_str(), &st) != 0) {
        status = KitCode::kFileNotFound;
        break;
      }
      fileSize = st.st_size;
      bytesTransferred = 0;
      ticks = 0;
      Log(LogEvent::kFileStarts);
      for (int step = 1; step <= 4; ++step) {
        clock_.Advance(msPerFile / 4);
        ticks = msPerFile * step / 4 * 182 / 10000;
        bytesTransferred = fileSize * step / 4;
        Report(false, false);
      }
      sentNames.push_back(name);
      Log(event);
      if (event == LogEvent::kFileFailed) {
        status = KitCode::kCancelledByReceiver;
        break;
      }
    }
    Report(false, true);
  }

 private:
  FakeClock& clock_;
  bool batch_;
};

}  // namespace tarnell
