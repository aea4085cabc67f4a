// The XMODEM family and YMODEM: one block sender serves XMODEM, XMODEM-CRC,
// XMODEM-1K, XMODEM-1K-G, YMODEM and YMODEM-G.
//
// The receiver decides how the file goes, with its first request: NAK asks
// for an 8-bit checksum, "C" for CRC-16, "G" for CRC-16 and streaming (every
// block goes out back to back with no ACK each; the receiver stops the
// transfer with CAN when anything goes wrong, so G is for error-correcting
// connections). The set-up only chooses the block size, 128 or 1K (G always
// means 1K), and whether YMODEM's block 0 names each file first.
//
// A block is SOH (128 bytes of data) or STX (1024), its number modulo 256,
// the number's complement, the data padded with 0x1A (CP/M's end of file),
// and the check: the checksum, or the CRC high byte first. In 1K mode a tail
// of at most 128 bytes goes as one SOH block rather than a mostly padded STX
// block. With an answer per block the whole block is handed to the port at
// once and the sender waits: ACK moves on, NAK or 10 s of silence sends the
// block again, 10 times at most; CAN CAN from the receiver ends the
// transfer. With G the back channel is read between blocks without waiting
// and the sender waits only for room in the output (WaitOutput), so the
// line never idles. EOT ends a file and is repeated until the receiver ACKs
// it; some receivers NAK the first EOT to be sure it is one. Without G, a
// receiver that has confirmed every block and then falls silent for two
// EOTs has the file: receivers that reset their terminal on the way out
// can destroy that last ACK.
//
// YMODEM sends block 0 before each file: "name NUL length mtime mode" with
// the length in decimal and the seconds and mode in octal, NUL padded, in a
// 128-byte block unless the text needs 1K. Without G the receiver ACKs it,
// then asks for the data with "C" (or NAK) as at the start; with G it just
// sends "G" again. An empty block 0 ends the batch.
//
// The sender is a machine (sender_machine.h) that holds no line and no
// clock; it reads its files from the FileShelf it is given. On the sysop's
// cancel, too many errors or a timeout the receiver gets 8 CAN bytes and 10
// backspaces, and Status() is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "serial/protocols.h"

namespace tarnell::xymodem {

constexpr char kSoh = 0x01;
constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
constexpr char kCpmEof = 0x1A;
constexpr char kWantCrc = 'C';
constexpr char kWantG = 'G';

// The receiver's first request may be a minute away (the caller still has
// to start the download on their side); any later answer is due in 10 s,
// plus the time the block itself needs on the line.
constexpr int64_t kStartWaitMs = 60000;
constexpr int64_t kReplyWaitMs = 10000;
constexpr int kMaxRetries = 10;
// EOTs in a row that meet no byte at all within the reply time before the
// sender takes it that the receiver, having confirmed every block, has
// ended (its last ACK lost).
constexpr int kSilentEotsForGone = 2;
// The longest any wait blocks before the abort hook is asked again.
constexpr int64_t kPollMs = 200;
// The receiver's answers are read a byte at a time and never kept: a look
// at the back channel while G streams reads this many bytes at most, and a
// wait for an answer ends at its deadline however much noise comes (only
// our own output still leaving moves the deadline on).
constexpr size_t kBackChannelLook = 4096;
// How long an abort waits for the block being handed over to complete, so
// that the CANs reach the receiver where it looks for a block's start.
constexpr int64_t kAbortGraceMs = 2000;
// The receiver's ACK of the empty block 0 that ends a batch: not every
// receiver sends it, so the wait is short and its absence is no failure.
constexpr int64_t kFinalAckWaitMs = 3000;
// A pause between the receiver's answer and what we send next, once the
// receiver has shown that it needs one. lrzsz throws its terminal input
// away just after each ACK, NAK or request it sends; a block that arrives
// in that moment is lost, and the receiver notices only by a timeout
// seconds later. A healthy receiver never shows it, and every block then
// follows its answer at once; when a block goes unanswered or is refused
// right after an answer, every later answer of the session gets the pause.
// On a loaded machine the receiver can be held between its answer and its
// flush for longer than any short pause, so each block lost again while
// the pause is taken doubles it, up to kMaxSettleMs (a block lost costs the
// receiver's timeout, five to ten seconds). It starts at a millisecond, a
// byte at 9600 bps, and is taken on any line: the receiver's terminal may
// be at the far end of a socket.
constexpr int64_t kSettleMs = 1;
constexpr int64_t kMaxSettleMs = 8;
// A receiver repeating its request within kStartRepeatMs of the first one,
// before the first block is answered, is still starting (lrzsz asks twice):
// that block goes again, and no pause comes of it.
constexpr int64_t kStartRepeatMs = 1000;
// The request for a batch's end always waits this long, in every session:
// a lost end block is not asked for again before the sender's short wait
// for its ACK is over, and the receiver would then read the door's next
// text as a header. rb itself waits for a tenth of a second of silence
// before it asks, so the pause costs little, once per batch.
constexpr int64_t kBatchEndSettleMs = 50;
// The file mode sent in block 0: a regular file, rw-r--r--. The regular-file
// bit tells the receiver the name comes from a system with mixed-case names,
// so it keeps the case (lrzsz lower-cases an all-capitals name otherwise).
constexpr uint32_t kBatchFileMode = 0100644;

// Appends one block to `out`: SOH for size 128 or STX for 1024, the number
// and its complement, `data` (at most `size` bytes) padded to `size` with
// `pad`, then the CRC-16 (crc) or the checksum.
void AppendBlock(std::string& out, uint8_t number, std::string_view data, size_t size, bool crc,
                 char pad = kCpmEof);

// YMODEM block 0's text for one file, without padding: the name (no
// directory), NUL, then "length mtime mode". The block is NUL padded.
std::string BatchHeaderText(std::string_view name, int64_t length, int64_t mtime, uint32_t mode);

// The size of block 0 for a text: 128 while a NUL still fits after it.
inline size_t BatchHeaderBlockSize(size_t textLength) {
  return textLength < 128 ? 128 : 1024;
}

}  // namespace tarnell::xymodem
