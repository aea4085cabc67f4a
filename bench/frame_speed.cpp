// frame_speed: how fast the ZMODEM sender's per-subpacket work runs on
// random data, in MB/s of input: ZDLE escaping (the path Append takes and
// the byte-at-a-time table path, without and with ESCCTL) and CRC-32 (the
// function the sender calls and the table version it falls back to).
//
//   frame_speed [MIB]        (default 256 MiB through each)
//
// Each figure is one line "name: value". Data goes through in 1024-byte
// pieces, as the sender's subpackets do, and the output buffer is cleared
// after every 64 pieces, as the port takes it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "serial/crc32.h"
#include "serial/zmodem_frame.h"

namespace {

constexpr size_t kPiece = 1024;
constexpr size_t kPool = 1 << 20;  // random data cycled through

double MbPerSecond(size_t bytes, std::chrono::steady_clock::duration took) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

template <typename Work>
double Measure(const std::vector<uint8_t>& pool, size_t total, Work work) {
  auto start = std::chrono::steady_clock::now();
  for (size_t done = 0, at = 0; done < total; done += kPiece) {
    work(pool.data() + at, kPiece, done / kPiece);
    at = (at + kPiece) % pool.size();
  }
  return MbPerSecond(total, std::chrono::steady_clock::now() - start);
}

double Escape(const std::vector<uint8_t>& pool, size_t total, bool escCtl, bool byByte,
              size_t& sink) {
  tarnell::zm::ZdleEscaper esc;
  esc.SetEscapeControls(escCtl);
  tarnell::zm::FrameBuffer out;
  return Measure(pool, total, [&](const uint8_t* p, size_t n, size_t piece) {
    if (byByte) {
      esc.AppendByByte(out, p, n);
    } else {
      esc.Append(out, p, n);
    }
    if (piece % 64 == 63) {
      sink += out.size();
      out.Clear();
    }
  });
}

double Crc(const std::vector<uint8_t>& pool, size_t total, bool table, uint32_t& sink) {
  return Measure(pool, total, [&](const uint8_t* p, size_t n, size_t) {
    sink += table ? tarnell::Crc32UpdateByTable(tarnell::kCrc32Init, p, n)
                  : tarnell::Crc32Update(tarnell::kCrc32Init, p, n);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time: a log the figures are sent to gets each one as it is
  // printed, in order with the messages on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  size_t total = (mib ? mib : 1) << 20;
  std::vector<uint8_t> pool(kPool);
  std::mt19937 rng(1);
  for (auto& b : pool) b = static_cast<uint8_t>(rng());
  size_t sink = 0;
  uint32_t crcSink = 0;
  std::printf("zdle_escape_mbps: %.0f\n", Escape(pool, total, false, false, sink));
  std::printf("zdle_escape_by_byte_mbps: %.0f\n", Escape(pool, total, false, true, sink));
  std::printf("zdle_escape_escctl_mbps: %.0f\n", Escape(pool, total, true, false, sink));
  std::printf("crc32_mbps: %.0f\n", Crc(pool, total, false, crcSink));
  std::printf("crc32_by_table_mbps: %.0f\n", Crc(pool, total, true, crcSink));
  // Printed so that the work cannot be optimised away.
  std::fprintf(stderr, "(%zu bytes out, crc %08x)\n", sink, crcSink);
  return 0;
}
