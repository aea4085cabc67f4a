/*
 * Plays the receiving side of XMODEM and YMODEM against a sender under test. Constructing a
 * receiver sends the opening request. Written bytes then gather in a buffer, which is cut into
 * whole frames. Each frame first updates the file state and the log, and only then is a reply
 * chosen and scheduled, so a custom answer sees counters that already include its frame.
 */
#include "tests/serial/xymodem_receiver.h"

#include <cstdlib>
#include <utility>

#include "serial/transfer_engine.h"
#include "serial/xymodem.h"

namespace tarnell::xytest {
namespace {

using namespace xymodem;

// Bit by bit, apart from the sender's table: CRC-16/XMODEM.
uint16_t SlowCrc16(std::string_view data) {
  uint16_t crc = 0;
  for (char ch : data) {
    crc ^= static_cast<uint16_t>(static_cast<uint8_t>(ch) << 8);
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

}  // namespace

ScriptedReceiver::ScriptedReceiver(FakePort& port, FakeClock& clock, char request, bool batch,
                                   int64_t startMs)
    : ScriptedReceiver([&port](std::string_view b, int64_t at) { port.Feed(b, at); }, clock,
                       request, batch, startMs) {
  // Installed after the opening request is fed. The lambda holds this object's address, so the
  // receiver must stay in place and outlive writes to the port.
  port.onWrite = [this](std::string_view bytes) { OnWrite(bytes); };
}

ScriptedReceiver::ScriptedReceiver(Feed feed, FakeClock& clock, char request, bool batch,
                                   int64_t startMs)
    : feed_(std::move(feed)), clock_(clock), request_(request), batch_(batch) {
  // XMODEM has no block 0, so its file is open from the start; a batch opens one when a header
  // block arrives.
  inFile_ = !batch;
  feed_(std::string(1, request), startMs);
}

std::string ScriptedReceiver::DefaultAnswer(const Frame& f) const {
  bool g = request_ == kWantG;
  switch (f.kind) {
    case Frame::kBlock:
      if (batch_ && f.number == 0) {
        // An empty name ends the batch, so no further request follows the ACK.
        if (f.data[0] == '\0') return g ? "" : std::string(1, kAck);
        return g ? std::string(1, kWantG) : std::string{kAck, request_};
      }
      return g ? "" : std::string(1, kAck);
    case Frame::kEot:
      return batch_ ? std::string{kAck, request_} : std::string(1, kAck);
    default:
      return "";
  }
}

int ScriptedReceiver::Count(Frame::Kind kind, int number) const {
  int n = 0;
  for (const Frame& f : frames_)
    if (f.kind == kind && (number < 0 || f.number == number)) ++n;
  return n;
}

void ScriptedReceiver::OnWrite(std::string_view bytes) {
  pending_.append(bytes);
  while (ParseOne()) {
  }
}

bool ScriptedReceiver::ParseOne() {
  if (pending_.empty()) return false;
  Frame f;
  f.atMs = clock_.MonotonicMs();
  // A byte that starts no known frame is consumed alone as garbage, and parsing resumes at the
  // next one.
  size_t used = 1;
  char first = pending_[0];
  if (first == kSoh || first == kStx) {
    f.size = first == kSoh ? 128 : 1024;
    size_t checkLen = request_ == kNak ? 1 : 2;
    used = 3 + f.size + checkLen;
    // Nothing is consumed until the whole frame is in: 3 + 128 + 2 = 133 bytes for a short CRC
    // block.
    if (pending_.size() < used) return false;
    f.kind = Frame::kBlock;
    f.number = static_cast<uint8_t>(pending_[1]);
    f.headerOk = static_cast<uint8_t>(pending_[2]) == static_cast<uint8_t>(~pending_[1]);
    f.data = pending_.substr(3, f.size);
    if (checkLen == 2) {
      uint16_t crc = static_cast<uint16_t>(static_cast<uint8_t>(pending_[3 + f.size]) << 8 |
                                           static_cast<uint8_t>(pending_[4 + f.size]));
      f.checkOk = crc == SlowCrc16(f.data);
    } else {
      unsigned sum = 0;
      for (char c : f.data) sum += static_cast<uint8_t>(c);
      f.checkOk = static_cast<uint8_t>(sum) == static_cast<uint8_t>(pending_[3 + f.size]);
    }
  } else if (first == kEot) {
    f.kind = Frame::kEot;
  } else if (first == kCan) {
    size_t have = std::min(pending_.size(), kCancelSequence.size());
    // A matching but incomplete prefix waits for more bytes; a mismatch drops just the first CAN
    // as garbage.
    if (pending_.compare(0, have, kCancelSequence.substr(0, have)) == 0) {
      if (have < kCancelSequence.size()) return false;
      f.kind = Frame::kCancel;
      used = kCancelSequence.size();
    }
  }
  pending_.erase(0, used);
  Take(f);
  frames_.push_back(f);
  std::string reply = answer ? answer(f) : DefaultAnswer(f);
  if (!reply.empty()) feed_(reply, clock_.MonotonicMs() + replyDelayMs);
  return true;
}

void ScriptedReceiver::Take(const Frame& f) {
  if (f.kind == Frame::kGarbage) {
    ++faults_;
    return;
  }
  if (f.kind == Frame::kEot) {
    if (!inFile_) return;  // a repeated EOT
    // Cuts the padding: 1024 bytes received for a stated length of 1000 become 1000. XMODEM keeps
    // length_ at -1 and is never trimmed.
    if (batch_ && length_ >= 0 && current_.size() > static_cast<size_t>(length_))
      current_.resize(static_cast<size_t>(length_));
    files_.push_back(current_);
    current_.clear();
    inFile_ = false;
    return;
  }
  if (f.kind != Frame::kBlock) return;
  if (!f.checkOk || !f.headerOk) {
    ++faults_;
    return;
  }
  // Block numbers wrap, so 0 after block 255 is file data, not a header.
  if (batch_ && f.number == 0 && !(inFile_ && lastNumber_ > 0)) {
    if (inFile_) return;  // block 0 again: its ACK was lost
    if (f.data[0] == '\0') {
      batchEnded_ = true;
      return;
    }
    // The text runs to the second NUL, keeping the name, its NUL and the fields after it; strtoll
    // then reads the length up to the first non-digit.
    std::string text = f.data.substr(0, f.data.find('\0', f.data.find('\0') + 1));
    headers_.push_back(text);
    length_ = std::strtoll(text.c_str() + text.find('\0') + 1, nullptr, 10);
    inFile_ = true;
    lastNumber_ = 0;
    return;
  }
  ++dataBlocks_;
  if (!inFile_) {
    ++faults_;
    return;
  }
  // A repeat of the last number is dropped without a fault, as a resend would be; a jump from 3 to
  // 5 counts as one.
  if (f.number == ((lastNumber_ + 1) & 0xFF)) {
    current_ += f.data;
    lastNumber_ = f.number;
  } else if (f.number != lastNumber_) {
    ++faults_;
  }
}

}  // namespace tarnell::xytest
