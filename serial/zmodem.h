// The ZMODEM sender. One session per Transmit(): "rz" CR and ZRQINIT wake
// the receiver, its ZRINIT says what it can (CRC-32, full duplex, a buffer
// size, escaped controls), then each file the next-file hook names goes out
// as ZFILE with its information subpacket, the data from the position the
// receiver's ZRPOS asks for, and ZEOF; ZFIN, ZFIN, "OO" end the session.
//
// Data streams as ZCRCG subpackets of 1024 bytes, as far ahead as the line
// takes them, the way a receiver that says it can full duplex with
// overlapped I/O expects: it interrupts with ZRPOS when something arrives
// damaged. Nothing waits for its ZACKs; a ZCRCQ every quarter of the bound
// below (128 KB) asks where it is, so that the stream stays within what it would have to read
// through as garbage after an error (half a megabyte; lrzsz gives up after 20 times 1400 + its line
// rate bytes of garbage in a row). Only what the receiver or the sysop asks for holds the stream
// back further: a receiver that names a buffer size gets ZCRCW at each buffer's end and is waited
// for; one without full duplex, which cannot speak while we send, gets the same stops every segment
// (about ten seconds of the line); a window the sysop sets (ZmodemSetWindow) keeps the stream
// within that many bytes of the last ZACK, asked for with ZCRCQ every quarter window. Once the
// receiver has had to ask for data again, the session keeps such a window (ten seconds of the line,
// 64 KB on a line of unknown rate) for the rest of it: on a line that damages data, what is on its
// way after an error is read through again and again.
//
// The back channel is read with every batch handed to the port without
// blocking, so a ZRPOS turns the stream round at once: what has not left
// this end is dropped, the frame is closed with an empty ZCRCE, the file
// rewound, and the first subpacket at the new position is a ZCRCW so that
// both sides are in step before streaming again. Repeats of that ZRPOS
// which the stale output still on its way explains are not answered,
// unless the ZACK for the rewind is overdue.
//
// The sender is a machine (sender_machine.h): it holds no line and no
// clock, and each wait below suspends it until its owner brings the
// receiver's bytes, room on the line or the time. The session lives here
// (zmodem.cpp), the data phase of each file in zmodem_data_phase.cpp, and
// the output queue and back channel below both in ZmodemLink
// (zmodem_link.h), which also maps what has left the line back to file
// positions for the figures. The file is read through the FileSource the
// shelf opens, never from the disk directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serial/file_source.h"
#include "serial/sender_core.h"
#include "serial/sender_task.h"
#include "serial/zmodem_link.h"

namespace tarnell {

class ZmodemSender final : public SenderCore {
 public:
  explicit ZmodemSender(FileShelf& files);
  ~ZmodemSender() override;

  // The longest the sender waits for the receiver's first answer, for each
  // later answer, and how often it tries again.
  static constexpr int64_t kFirstReplyMs = 60000;
  static constexpr int64_t kReplyMs = 10000;
  static constexpr int kRetries = 10;

 private:
  class DataPhase;
  using Reply = ZmodemLink::Reply;
  enum class Outcome { kSent, kSkipped, kFailed };

  Task<void> Run() override;
  void RefreshFigures() const override;
  Task<bool> Handshake();
  void TakeReceiverInit(const zm::Header& h);
  int64_t LineWindow() const;
  int64_t GarbageBound() const;
  void LineLosesData();
  Task<bool> OpenFile(const std::string& path);
  std::string FileInfo() const;
  Task<Reply::Kind> AnswerCrc(uint32_t length);
  Task<Reply::Kind> OfferFile(const zm::Header& zfile, const std::string& info);
  Task<Outcome> SendFile(const std::string& path);
  Task<Outcome> SendData(uint32_t position);
  Outcome FileSent();
  Outcome FileSkipped();
  Task<void> EndSession();

  // Endings.
  void Fail(KitCode code);
  Task<void> FailOn(Reply::Kind kind);
  Task<void> SendCancel();
  void Tick();

  FileShelf& files_;
  mutable ZmodemLink link_;  // its marks move on as the figures are read
  std::unique_ptr<FileSource> file_;

  // What the receiver's ZRINIT allowed, with the window set up: data may
  // run window_ beyond the last ZACK (0: no limit), asking for one every
  // ackSpacing_; segment_ (0: none) ends with a ZCRCW that is waited for.
  bool fullDuplex_ = false;
  size_t rxBufferSize_ = 0;
  int64_t window_ = 0;
  int64_t ackSpacing_ = 0;
  int64_t segment_ = 0;
  bool farBound_ = false;  // window_ is only the garbage bound

  bool fileActive_ = false;
  int errorsHere_ = 0;
  int64_t nextStatusMs_ = 0;
};

}  // namespace tarnell
