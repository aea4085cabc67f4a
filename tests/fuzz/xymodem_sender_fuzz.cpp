// Fuzzes the X/YMODEM sender machine with what a receiver may answer. The
// first bytes choose the protocol (XMODEM, -1K, -1K-G, YMODEM, YMODEM-G),
// the file's size and how many files a batch holds; the rest is the
// receiver: each time the machine hands bytes to the line, the next piece
// of the input arrives after a delay (a byte's low bits choose the piece's
// length, its high bits the delay, from at once to past every timeout).
// No port: the machine is fed directly and fake time jumps to what is due
// next, so a whole session takes no real time, and the sysop's cancel
// after an hour of fake time bounds any input.
//
// The sender must keep to its promises whatever it hears: it ends, the
// window is opened and closed once, the figures stay within the file, a
// success is logged as a sent file, and every block on the line is well
// formed (number and complement, a checksum or CRC that fits its data).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "serial/crc16.h"
#include "serial/kit_status.h"
#include "serial/memory_files.h"
#include "serial/senders.h"
#include "serial/xymodem.h"
#include "support/fake_clock.h"
#include "tests/serial/machine_pump.h"

namespace {

using namespace tarnell;

// The files the sender reads, one per size, made when first needed.
std::string FileOfSize(MemoryFiles& files, size_t size) {
  std::string name = "f" + std::to_string(size);
  if (!files.files.count(name)) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    files.Add(name, bytes);
  }
  return name;
}

// Every block in what the sender wrote is whole and well formed, up to a
// cut the last (cancelled or abandoned) block may leave.
void CheckBlocks(const std::string& out) {
  size_t i = 0;
  while (i < out.size()) {
    char c = out[i];
    if (c != xymodem::kSoh && c != xymodem::kStx) {
      ++i;
      continue;
    }
    size_t size = c == xymodem::kSoh ? 128 : 1024;
    if (i + 3 + size + 1 > out.size()) return;  // cut off at the end
    uint8_t number = static_cast<uint8_t>(out[i + 1]);
    uint8_t complement = static_cast<uint8_t>(out[i + 2]);
    if (static_cast<uint8_t>(number + complement) != 0xFF) std::abort();
    auto* data = reinterpret_cast<const uint8_t*>(out.data() + i + 3);
    bool sumFits = Checksum8(data, size) == static_cast<uint8_t>(out[i + 3 + size]);
    bool crcFits = false;
    if (i + 3 + size + 2 <= out.size()) {
      uint16_t crc = Crc16(data, size);
      crcFits = static_cast<uint8_t>(out[i + 3 + size]) == (crc >> 8) &&
                static_cast<uint8_t>(out[i + 4 + size]) == (crc & 0xFF);
    }
    if (!sumFits && !crcFits) std::abort();
    i += 3 + size + (crcFits ? 2 : 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int kind = data[0] % 5;
  const size_t fileSize = (static_cast<size_t>(data[1]) << 4) % 3000;  // 0 to 2999 bytes
  const int files = 1 + data[2] % 3;
  std::string_view script(reinterpret_cast<const char*>(data + 3), size - 3);

  FakeClock clock;
  const bool batch = kind >= 3;
  const bool g = kind == 2 || kind == 4;
  static MemoryFiles shelf;
  auto machine = XymodemMachine(shelf, batch, batch || kind != 0, g);
  const std::string path = FileOfSize(shelf, fileSize);
  machinetest::MachinePump pump(*machine, clock);

  std::string wire;
  size_t at = 0;
  pump.toReceiver = [&](std::string_view bytes) {
    wire.append(bytes);
    if (at >= script.size()) return;
    uint8_t control = static_cast<uint8_t>(script[at++]);
    size_t n = 1 + control % 8;
    int64_t delayMs = (control >> 3) * 500;  // 0 to 15.5 s
    pump.Feed(script.substr(at, n), clock.MonotonicMs() + delayMs);
    at += std::min(n, script.size() - at);
  };

  int starts = 0, ends = 0, sent = 0;
  SenderHooks hooks;
  hooks.status = [&](bool starting, bool ending) {
    starts += starting;
    ends += ending;
    const SenderFigures& f = machine->Figures();
    if (f.bytesSent < 0 || f.bytesSent > f.fileSize) std::abort();
    if (f.elapsedMs < 0) std::abort();
  };
  hooks.log = [&](LogEvent event) { sent += event == LogEvent::kFileSent; };
  int offered = 0;
  hooks.nextFile = [&](std::string& name) {
    if (offered >= files) return false;
    ++offered;
    name = path;
    return true;
  };
  SenderSetup setup;
  setup.fileName = path;
  machine->Setup(std::move(setup), std::move(hooks));
  // The sysop gives up after an hour: the machine must hear it and end
  // within minutes of fake time.
  pump.cancelAtMs = clock.MonotonicMs() + 3600 * 1000;
  if (!pump.Run(3600 * 1000 + 10 * 60 * 1000)) std::abort();

  if (starts != 1 || ends != 1) std::abort();
  if (machine->Status() == KitCode::kOk && sent != (batch ? offered : 1)) std::abort();
  CheckBlocks(wire);
  return 0;
}
