// A port for tests whose caller has an endless flood waiting: a pattern over
// and over, `total` bytes of it (gigabytes cost nothing: each byte is made
// as it is read), and output taken only while the caller reads. It counts
// what was read from it and written to it, so a test can hold the layer
// above to reading only what it hands out. A layer that reads without bound
// is cut off at a fuse of 64 MiB, so it fails its test instead of filling
// the memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "serial/port.h"

namespace tarnell {

class FloodPort final : public Port {
 public:
  static constexpr uint64_t kFuse = uint64_t{64} << 20;

  FloodPort(std::string pattern, uint64_t total) : pattern_(std::move(pattern)), total_(total) {}

  size_t PutString(std::string_view bytes) override {
    if (!reading) return 0;
    written += bytes.size();
    return bytes.size();
  }
  size_t OutputWaiting() override { return 0; }
  bool WaitOutput(size_t, int64_t) override { return true; }
  bool CharReady() override { return read < std::min(total_, kFuse); }
  int GetChar() override {
    if (!CharReady()) return kReadTimeout;
    return static_cast<uint8_t>(pattern_[read++ % pattern_.size()]);
  }
  int ReadByte(int64_t) override { return GetChar(); }
  void PurgeInput() override {}
  bool CarrierDetect() override { return true; }
  bool CarrierSeen() const override { return true; }

  bool reading = true;  // the caller reads what the door sends
  uint64_t read = 0, written = 0;

 private:
  std::string pattern_;
  uint64_t total_;
};

}  // namespace tarnell
