// A scripted X/YMODEM receiver for the engine's unit tests. It sits on a
// FakePort's onWrite, decodes every frame the sender writes (blocks, EOT,
// the cancel sequence, anything else as garbage), checks each block against
// the mode it asked for, keeps the data, and answers through `answer`, which
// a test replaces to play a difficult receiver. Answers arrive `replyDelayMs`
// after the frame; the fake clock moves only while the sender waits.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serial/fake_port.h"

namespace tarnell::xytest {

struct Frame {
  enum Kind { kBlock, kEot, kCancel, kGarbage } kind = kGarbage;
  int number = -1;   // block number as sent
  size_t size = 0;   // 128 or 1024
  std::string data;  // the block's data, padding included
  bool checkOk = false;
  bool headerOk = false;  // the number's complement matched
  int64_t atMs = 0;
};

class ScriptedReceiver {
 public:
  // `request` is NAK, 'C' or 'G'; it is sent at startMs (now if < 0).
  ScriptedReceiver(FakePort& port, FakeClock& clock, char request, bool batch,
                   int64_t startMs = -1);
  // With no port: the sender's bytes come in through OnWrite(), the
  // answers go out through `feed` (bytes, the time they arrive).
  using Feed = std::function<void(std::string_view, int64_t)>;
  ScriptedReceiver(Feed feed, FakeClock& clock, char request, bool batch, int64_t startMs = -1);
  void OnWrite(std::string_view bytes);

  // Decides the bytes sent back for a frame; the default plays a receiver
  // that takes everything well.
  std::function<std::string(const Frame&)> answer;
  std::string DefaultAnswer(const Frame& f) const;
  int64_t replyDelayMs = 0;

  const std::vector<Frame>& frames() const { return frames_; }
  // Files as they arrived: YMODEM trimmed to the length in block 0, XMODEM
  // as the blocks came (padding included).
  const std::vector<std::string>& files() const { return files_; }
  const std::vector<std::string>& headers() const { return headers_; }  // block 0 texts
  bool batchEnded() const { return batchEnded_; }
  // Blocks that arrived damaged, out of order, or with the wrong check.
  int faults() const { return faults_; }
  // Data blocks (number != 0) received so far, repeats included.
  int dataBlocks() const { return dataBlocks_; }
  int Count(Frame::Kind kind, int number = -1) const;

 private:
  bool ParseOne();
  void Take(const Frame& f);

  Feed feed_;
  FakeClock& clock_;
  char request_;
  bool batch_;
  std::string pending_;
  std::vector<Frame> frames_;
  std::vector<std::string> files_;
  std::vector<std::string> headers_;
  std::string current_;
  int64_t length_ = -1;
  int lastNumber_ = 0;
  bool inFile_ = false;
  bool batchEnded_ = false;
  int faults_ = 0;
  int dataBlocks_ = 0;
};

}  // namespace tarnell::xytest
