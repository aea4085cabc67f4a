// The real port: the caller's line as file descriptors. For a call handed
// over by the BBS that is the door's standard input and output (mostly a
// pseudo-terminal); a serial device or pty named by TARNELL_LINE is opened
// instead. Sockets and pipes work too (the protocol tests use socketpairs).
//
// Output goes through a 2048-byte buffer of the door's own, written to the
// descriptor without blocking; input is read at most a chunk ahead of the
// door (the rest waits in the kernel). The
// carrier is gone on a hang-up, end of file, EIO or EPIPE, after SIGHUP, and
// on a serial device when DCD drops.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "serial/kit_status.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "support/clock.h"
#include "support/result.h"

namespace tarnell {

class FdPort final : public Port {
 public:
  // readFd and writeFd may be the same descriptor. With ownFds they are
  // closed by Close().
  FdPort(int readFd, int writeFd, Clock& clock, bool ownFds = false);
  ~FdPort() override;

  // Opens a serial device or pty with the settings (open does not wait for
  // carrier); on failure the kit status, errno kept.
  static Result<std::unique_ptr<FdPort>, KitCode> OpenDevice(const std::string& path,
                                                             const LineSettings& settings,
                                                             Clock& clock);

  // A terminal line goes into raw mode (8-bit clean, no echo, no signals, no
  // CR/LF mapping); its settings are kept and put back by Close(). Nothing
  // happens for a descriptor that is not a terminal. False when a terminal's
  // settings could not be made.
  bool MakeRaw();

  size_t PutString(std::string_view bytes) override;
  size_t OutputWaiting() override;
  bool WaitOutput(size_t level, int64_t timeoutMs) override;
  OutputWake WakeForOutput(size_t level) override;
  void PurgeOutput() override;
  bool CharReady() override;
  int GetChar() override;
  int ReadByte(int64_t timeoutMs) override;
  void PurgeInput() override;
  bool CarrierDetect() override;
  bool CarrierSeen() const override { return carrier_; }
  void SetModemLines(bool dtr, bool rts) override;
  void SetDropOnClose(bool on) override;
  void Deactivate() override;
  void Activate() override;
  void Close() override;
  int InputFd() const override { return readFd_; }
  // A terminal's window size (TIOCGWINSZ), as the BBS set it on its pty.
  std::optional<WindowCells> WindowSize() override;

 private:
  bool Flush();  // writes what the descriptor takes now
  // How long `bytes` take to leave the kernel's queue, in milliseconds.
  int64_t DueMs(size_t bytes) const;
  void SetNonBlocking(bool on);
  void FillInput();  // reads what is waiting now
  void LineGone();
  bool Settings(const LineSettings& s);
  // Puts `t` in force (reads of one byte, no timer) and keeps the settings
  // found for Close() and for a fatal signal.
  bool Apply(termios t);
  int readFd_, writeFd_;
  Clock& clock_;
  bool ownFds_;
  bool serial_ = false;
  bool isTty_ = false;
  bool rawApplied_ = false;
  bool carrier_ = true;
  bool closed_ = false;
  bool inputEnded_ = false;  // end of file or EIO seen on the input
  bool active_ = true;
  int readFlags_ = -1, writeFlags_ = -1;
  termios saved_{};
  termios raw_{};
  std::string out_;  // waiting to be written, at most kOutputBufferSize
  // Read from the descriptor and not yet handed out: at most one chunk.
  static constexpr size_t kReadChunk = 4096;
  // The most a purge throws away at once.
  static constexpr size_t kPurgeLimit = 64 * 1024;
  std::string in_;
  size_t inPos_ = 0;
  // How often CarrierDetect() looks at the descriptor while input is unread.
  static constexpr int64_t kLookIntervalMs = 5;
  int64_t lastLookMs_ = 0;
};

}  // namespace tarnell
