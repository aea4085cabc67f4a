// A protocol sender as a machine that holds no line and no clock and never
// blocks: whoever owns the line feeds it the receiver's bytes and the time,
// hands its output to the line as the line takes it, and wakes it when the
// time it asks for has come. The door's call loop, tarnell-send and the
// tests all drive the same machines (sender_driver.h is the small driver
// over a Port and a Clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "serial/kit_status.h"
#include "serial/protocols.h"

namespace tarnell {

// Log hook events.
enum class LogEvent : int {
  kFileStarts = 4,
  kFileSent = 5,
  kFileFailed = 6,
  kFileSkipped = 7,
};

// What the status window shows of a transfer, as a value.
struct SenderFigures {
  std::string file;  // the current file's path
  int64_t fileSize = 0;
  int64_t bytesSent = 0;  // of the current file, as far as the line has taken them
  int blockSize = 0;
  int blockErrors = 0;
  int totalErrors = 0;
  ProtocolKind protocol = ProtocolKind::kXmodem;
  CheckKind check = CheckKind::kNone;
  int64_t elapsedMs = 0;  // since the current file started
  // When the current file started and, once it has, ended (monotonic ms;
  // -1 for not yet).
  int64_t startMs = -1;
  int64_t endMs = -1;
};

// What the machine asks of its owner, as plain callbacks.
struct SenderHooks {
  // Fills in the next file's path; false when no file follows.
  std::function<bool(std::string& name)> nextFile;
  std::function<void(LogEvent event)> log;
  // Moments worth showing: once starting, now and then, once ending.
  std::function<void(bool starting, bool ending)> status;
};

// Set before Start().
struct SenderSetup {
  int64_t lineRate = 0;  // bits per second, 0 when unknown
  std::string fileName;  // XMODEM's single file
  bool zmodemRecovery = false;
  // ZMODEM: the most data out beyond the receiver's last ZACK (0: none);
  // below kMinZmodemWindow it is taken as that.
  int64_t zmodemWindow = 0;
  static constexpr int64_t kMinZmodemWindow = 4096;
};

// What the line should do besides sending Output(): bits of TakeLineRequests().
enum LineRequest : unsigned {
  kPurgeLineOutput = 1,  // drop what the line still holds unsent
  kPurgeLineInput = 2,   // throw away what the receiver sent and nobody read
};

class SenderMachine {
 public:
  static constexpr int64_t kNoWake = std::numeric_limits<int64_t>::max();
  static constexpr size_t kNoLevel = std::numeric_limits<size_t>::max();

  virtual ~SenderMachine() = default;

  virtual void Setup(SenderSetup setup, SenderHooks hooks) = 0;
  // Begins the batch.
  virtual void Start(int64_t nowMs) = 0;
  // The receiver's bytes, at most InputRoom() of them.
  virtual void Received(std::string_view bytes, int64_t nowMs) = 0;
  virtual size_t InputRoom() const = 0;
  // The time WakeAtMs() named has come (or any other moment: a machine
  // woken early looks again and goes on waiting).
  virtual void Wake(int64_t nowMs) = 0;
  // Bytes to send, and how many of them the line took.
  virtual std::string_view Output() const = 0;
  virtual void Sent(size_t n, int64_t nowMs) = 0;
  // Bytes the line has taken but not yet put on the wire (a kernel's queue).
  virtual void LineHolds(size_t bytes, int64_t nowMs) = 0;
  // The level that line backlog must fall to before the machine goes on,
  // or kNoLevel when it does not wait for the line to drain.
  virtual size_t LineLevelWanted() const = 0;
  // The machine would look at the receiver's bytes now, without waiting
  // for them (it streams, and looks between pieces): give it what arrived.
  virtual bool WantsInput() const = 0;
  // Absolute monotonic ms of the next due time, or kNoWake.
  virtual int64_t WakeAtMs() const = 0;
  virtual unsigned TakeLineRequests() = 0;
  // The sysop's abort: the protocol's cancel goes out and the machine ends.
  virtual void Cancel(int64_t nowMs) = 0;
  // The carrier is gone.
  virtual void LineLost(int64_t nowMs) = 0;

  virtual bool Done() const = 0;
  // Progress codes while it runs; kOk or the error once Done().
  virtual KitCode Status() const = 0;
  virtual const SenderFigures& Figures() const = 0;
};

}  // namespace tarnell
