// The real port: the caller's line as file descriptors. For a call handed
// over by the BBS that is the door's standard input and output (mostly a
// pseudo-terminal); a serial device or pty named by TARNELL_LINE is opened
// instead. Sockets and pipes work too (the protocol tests use socketpairs).
//
// Output goes through a 2048-byte buffer of the door's own, written to the
// descriptor without blocking; input is read at most a chunk ahead of the
// door (the rest waits in the kernel). A socket keeps its own flags (its
// reads and writes say MSG_DONTWAIT), and on one handed over blocking a
// wait for input with nothing of ours left to send blocks in the read
// itself, bounded by a receive timeout, so the far end's answer wakes the
// read that takes it. The carrier is gone on a hang-up, end of file, EIO or EPIPE, after SIGHUP,
// and on a serial device when DCD drops.
#pragma once

#include <sys/time.h>
#include <sys/types.h>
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
  // One write or read that never waits, whatever the descriptor's flags.
  ssize_t WriteSome(const char* bytes, size_t n);
  ssize_t ReadSome(char* buf, size_t n);
  void FillInput();  // reads what is waiting now
  // What one read may take: a chunk less what is read ahead and unread.
  size_t InputRoom();
  // Takes what one read() returned into the input; end of file or an error
  // that ends the line takes the carrier with it.
  void TakeRead(ssize_t n, const char* buf);
  // Waits for input in read() itself, up to timeoutMs: true when it waited
  // (bytes, the time, a signal or the end came), false when this line
  // cannot wait that way and poll() must.
  bool WaitInRead(int64_t timeoutMs);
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
  bool socket_ = false;       // the read descriptor is a socket
  bool writeSocket_ = false;  // and the write descriptor
  // The receive timeout last set on a socket (SO_RCVTIMEO), in ms, or -1
  // while the socket has the one it came with (put back when the door lets
  // go of the line: whoever reads it next expects that one).
  int64_t readTimeoutMs_ = -1;
  timeval givenReadTimeout_{};
  void PutBackReadTimeout();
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
  // The longest one wait in read() blocks before the signals and the time
  // are looked at again (a signal that comes just before the read begins
  // is seen no later than this).
  static constexpr int64_t kReadWaitSliceMs = 100;
  // How often CarrierDetect() looks at the descriptor while input is unread.
  static constexpr int64_t kLookIntervalMs = 5;
  int64_t lastLookMs_ = 0;
};

}  // namespace tarnell
