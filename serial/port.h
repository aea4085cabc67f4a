// The kit's port: the caller's line as the door and the protocol senders see
// it. One interface, a real implementation over file descriptors (a pty, a
// serial device, or the door's standard input and output) and a fake for
// tests. Nothing here blocks unless its name says it waits, and every wait has
// a timeout, so callers decide how often they look at carrier and abort hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnell {

// Results of ReadByte()/GetChar() other than a byte 0-255.
constexpr int kReadTimeout = -1;   // nothing came in time
constexpr int kReadLineGone = -3;  // hang-up: the carrier is gone

// The caller's window in character cells.
struct WindowCells {
  int columns = 0;
  int rows = 0;
};

// The door's output buffer, as the line was opened with it.
constexpr size_t kOutputBufferSize = 2048;
constexpr size_t kInputBufferSize = 2048;

class Port {
 public:
  virtual ~Port() = default;

  // --- output ---
  // Puts as much of `bytes` as fits into the output buffer (it goes on to the
  // line as fast as the line takes it) and returns how many were taken. Never
  // blocks; a caller with more to send waits with WaitOutput().
  virtual size_t PutString(std::string_view bytes) = 0;
  bool PutChar(uint8_t c) {
    char ch = static_cast<char>(c);
    return PutString(std::string_view(&ch, 1)) == 1;
  }
  // Bytes not yet on the wire: the door's buffer plus what the kernel still
  // holds, where it can tell.
  virtual size_t OutputWaiting() = 0;
  // Blocks until OutputWaiting() <= level, timeoutMs passes, or the line goes.
  // True when the level was reached.
  virtual bool WaitOutput(size_t level, int64_t timeoutMs) = 0;
  // For a wait that joins the line's output with other sources (the door's
  // one wait): what tells that OutputWaiting() may have come down to `level`.
  // fd >= 0: that descriptor becomes writable; lookAgainMs >= 0: look again
  // after that long at the latest (nothing signals a kernel queue getting
  // shorter while it has room). lookAgainMs 0 with no fd: the level is
  // reached, or the line is gone. Neither: only the wait's own timeout tells.
  struct OutputWake {
    int fd = -1;
    int64_t lookAgainMs = -1;
  };
  virtual OutputWake WakeForOutput(size_t /*level*/) { return {}; }
  // Throws away output not yet on the wire: the door's buffer, and the
  // kernel's queue where the line lets it (a terminal's).
  virtual void PurgeOutput() {}
  // TransmitterEmpty: nothing left at all, kernel included.
  bool TransmitterEmpty() { return OutputWaiting() == 0; }

  // --- input ---
  virtual bool CharReady() = 0;
  // The next byte, or kReadTimeout when none is waiting (kReadLineGone after
  // a hang-up once the input is used up).
  virtual int GetChar() = 0;
  // Waits up to timeoutMs for a byte: the byte, kReadTimeout or kReadLineGone.
  virtual int ReadByte(int64_t timeoutMs) = 0;
  // Throws away everything waiting in the input.
  virtual void PurgeInput() = 0;

  // --- carrier and modem lines ---
  // Reads the line's state now: DCD on a serial device; on any line a
  // hang-up, end of file, EIO or EPIPE means the carrier is gone.
  virtual bool CarrierDetect() = 0;
  // The state as last read, without looking again.
  virtual bool CarrierSeen() const = 0;
  virtual void SetModemLines(bool /*dtr*/, bool /*rts*/) {}
  // Whether closing the line drops DTR and RTS (hangs up). Serial only.
  virtual void SetDropOnClose(bool /*on*/) {}

  // --- around a child program ---
  // The line's own settings are put back and the door stops using it...
  virtual void Deactivate() {}
  // ...and afterwards it is set up again exactly as before.
  virtual void Activate() {}

  // Puts the line's settings back as they were found. Idempotent.
  virtual void Close() {}

  // --- what the line itself tells of the caller's terminal ---
  // The caller's window as the line reports it now (a telnet client's NAWS,
  // a pty's window size), read afresh each time so a change is followed;
  // nullopt when the line reports none.
  virtual std::optional<WindowCells> WindowSize() { return std::nullopt; }
  // The terminal type a telnet client gave; empty when none was given.
  virtual std::string TerminalType() { return {}; }
  // Whether the line may still give the terminal type: asked for, and the
  // client speaks telnet and has neither given nor refused it yet.
  virtual bool TerminalTypeAwaited() { return false; }

  // For waits that join the line with other inputs: a descriptor that becomes
  // readable when input arrives, or -1.
  virtual int InputFd() const { return -1; }

  // --- the abort hook of the senders ---
  // Polled by the protocol engines while they wait or send; true cancels.
  void SetAbortHook(std::function<bool()> hook) { abortHook_ = std::move(hook); }
  bool AbortRequested() { return abortHook_ && abortHook_(); }

 private:
  std::function<bool()> abortHook_;
};

}  // namespace tarnell
