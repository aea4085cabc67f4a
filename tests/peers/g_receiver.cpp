// A YMODEM-G and XMODEM-1K-G receiver, the only peer the tests and the
// benchmark have for the two streaming modes (lrzsz speaks neither). It is
// written from the protocol description alone and shares no code with the
// door's sender, so that the two cannot agree on a mistake.
//
//   g_receiver --ymodem-g OUTDIR       a batch into OUTDIR
//   g_receiver --xmodem-1k-g FILE      one file (XMODEM keeps the padding)
//   options: --cancel-after N   cancel (8 CAN) after N data blocks
//            --timeout-ms MS    silence that counts as a failure (10000)
//
// It speaks on standard input and output (put into raw mode when they are
// terminals) and exits 0 only when every file arrived whole and, for YMODEM,
// the batch ended with an empty block 0. Any damaged, missing or repeated
// block ends the transfer with the CAN sequence: G mode has no retries.
// Exit codes: 0 done, 1 transfer failed (receiver cancelled), 2 the sender
// cancelled, 3 cancelled on request (--cancel-after), 4 bad usage.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, CAN = 0x18;

struct Options {
  bool ymodem = false;
  std::string target;
  long cancelAfter = -1;
  int timeoutMs = 10000;
};

class Line {
 public:
  Line() {
    for (int fd : {0, 1}) {
      if (isatty(fd) && tcgetattr(fd, &saved_[fd]) == 0) {
        termios t = saved_[fd];
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
        restore_[fd] = true;
      }
    }
  }
  ~Line() {
    for (int fd : {0, 1})
      if (restore_[fd]) tcsetattr(fd, TCSADRAIN, &saved_[fd]);
  }

  // The next byte, or -1 after timeoutMs of silence, -2 at end of input.
  int Get(int timeoutMs) {
    if (pos_ < len_) return buf_[pos_++];
    pollfd p{0, POLLIN, 0};
    for (;;) {
      int n = poll(&p, 1, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      ssize_t r = read(0, buf_, sizeof buf_);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) return -2;
      len_ = static_cast<size_t>(r);
      pos_ = 1;
      return buf_[0];
    }
  }

  void Put(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void Put(uint8_t c) { Put(std::string(1, static_cast<char>(c))); }

 private:
  termios saved_[2]{};
  bool restore_[2]{false, false};
  uint8_t buf_[65536];
  size_t pos_ = 0, len_ = 0;
};

uint16_t Crc(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  while (n--) {
    crc ^= static_cast<uint16_t>(*p++) << 8;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

enum class Got { kBlock, kEot, kCancelled, kBad, kSilence, kGone };

struct Block {
  int number = 0;
  size_t size = 0;
  uint8_t data[1024];
};

class Receiver {
 public:
  Receiver(Line& line, const Options& o) : line_(line), o_(o) {}

  int Run() { return o_.ymodem ? Batch() : Single(); }

 private:
  // Reads one frame: a block (CRC checked), EOT, or the sender's CANs.
  Got Read(Block& b, int firstTimeoutMs) {
    int c = line_.Get(firstTimeoutMs);
    if (c == -1) return Got::kSilence;
    if (c == -2) return Got::kGone;
    if (c == EOT) return Got::kEot;
    if (c == CAN) return line_.Get(o_.timeoutMs) == CAN ? Got::kCancelled : Got::kBad;
    if (c != SOH && c != STX) {
      std::fprintf(stderr, "g_receiver: 0x%02x where a block should start\n", c);
      return Got::kBad;
    }
    b.size = c == SOH ? 128 : 1024;
    uint8_t rest[2 + 1024 + 2];
    size_t need = 2 + b.size + 2;
    for (size_t i = 0; i < need; ++i) {
      int d = line_.Get(o_.timeoutMs);
      if (d < 0) {
        std::fprintf(stderr, "g_receiver: block cut short\n");
        return Got::kBad;
      }
      rest[i] = static_cast<uint8_t>(d);
    }
    if (static_cast<uint8_t>(rest[0] + rest[1]) != 0xFF) {
      std::fprintf(stderr, "g_receiver: block number garbled\n");
      return Got::kBad;
    }
    uint16_t crc = static_cast<uint16_t>(rest[2 + b.size] << 8 | rest[3 + b.size]);
    if (Crc(rest + 2, b.size) != crc) {
      std::fprintf(stderr, "g_receiver: CRC error in block %d\n", rest[0]);
      return Got::kBad;
    }
    b.number = rest[0];
    std::memcpy(b.data, rest + 2, b.size);
    return Got::kBlock;
  }

  int Fail(Got why) {
    if (why == Got::kCancelled) {
      std::fprintf(stderr, "g_receiver: the sender cancelled\n");
      return 2;
    }
    if (why == Got::kSilence) std::fprintf(stderr, "g_receiver: the sender fell silent\n");
    if (why == Got::kGone) std::fprintf(stderr, "g_receiver: the line closed\n");
    line_.Put(std::string(8, static_cast<char>(CAN)));
    return 1;
  }

  // Asks with "G" until the first frame of a file (or the batch end) comes.
  Got Request(Block& b) {
    for (int tries = 0;; ++tries) {
      line_.Put('G');
      Got g = Read(b, tries < 12 ? 5000 : o_.timeoutMs);
      if (g != Got::kSilence || tries >= 12) return g;
    }
  }

  // Data blocks 1, 2, ... up to EOT, written to `out` (at most `length`
  // bytes when it is known). Returns 0 or the exit code.
  int Data(std::FILE* out, long long length, long long& written, Block& first, Got got) {
    int expected = 1;
    written = 0;
    for (;;) {
      if (got == Got::kEot) {
        line_.Put(ACK);
        return 0;
      }
      if (got != Got::kBlock) return Fail(got);
      if (first.number != (expected & 0xFF)) {
        std::fprintf(stderr, "g_receiver: block %d where %d was due\n", first.number,
                     expected & 0xFF);
        return Fail(Got::kBad);
      }
      size_t n = first.size;
      if (length >= 0 && written + static_cast<long long>(n) > length)
        n = static_cast<size_t>(length - written);
      if (std::fwrite(first.data, 1, n, out) != n) return Fail(Got::kBad);
      written += static_cast<long long>(n);
      ++expected;
      if (o_.cancelAfter >= 0 && ++blocks_ >= o_.cancelAfter) {
        line_.Put(std::string(8, static_cast<char>(CAN)));
        return 3;
      }
      got = Read(first, o_.timeoutMs);
    }
  }

  int Single() {
    std::FILE* out = std::fopen(o_.target.c_str(), "wb");
    if (!out) return Fail(Got::kBad);
    Block b;
    Got g = Request(b);
    long long written = 0;
    int r = Data(out, -1, written, b, g);
    if (std::fclose(out) != 0 && r == 0) r = 1;
    return r;
  }

  int Batch() {
    for (;;) {
      Block b;
      Got g = Request(b);
      // An EOT repeated because our ACK went astray: ACK it again.
      if (g == Got::kEot) {
        line_.Put(ACK);
        continue;
      }
      if (g != Got::kBlock) return Fail(g);
      if (b.number != 0) {
        std::fprintf(stderr, "g_receiver: block %d where block 0 was due\n", b.number);
        return Fail(Got::kBad);
      }
      if (b.data[0] == 0) return 0;  // the empty block 0: the batch is over
      std::string name(reinterpret_cast<const char*>(b.data),
                       strnlen(reinterpret_cast<const char*>(b.data), b.size));
      size_t slash = name.rfind('/');
      if (slash != std::string::npos) name.erase(0, slash + 1);
      if (name.empty() || name == "." || name == "..") return Fail(Got::kBad);
      const char* info = reinterpret_cast<const char*>(b.data) + name.size() + 1;
      long long length = -1;
      if (static_cast<size_t>(info - reinterpret_cast<const char*>(b.data)) < b.size && *info)
        length = std::strtoll(info, nullptr, 10);
      std::string path = o_.target + "/" + name;
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (!out) {
        std::fprintf(stderr, "g_receiver: cannot write %s\n", path.c_str());
        return Fail(Got::kBad);
      }
      line_.Put('G');
      Block first;
      long long written = 0;
      int r = Data(out, length, written, first, Read(first, o_.timeoutMs));
      if (std::fclose(out) != 0 && r == 0) r = 1;
      if (r) return r;
      if (length >= 0 && written != length) {
        std::fprintf(stderr, "g_receiver: %s: %lld of %lld bytes\n", name.c_str(), written, length);
        return 1;
      }
    }
  }

  Line& line_;
  const Options& o_;
  long blocks_ = 0;
};

int Usage() {
  std::fprintf(stderr,
               "usage: g_receiver --ymodem-g OUTDIR | --xmodem-1k-g FILE"
               " [--cancel-after N] [--timeout-ms MS]\n");
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool mode = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--ymodem-g" || a == "--xmodem-1k-g") && i + 1 < argc) {
      o.ymodem = a == "--ymodem-g";
      o.target = argv[++i];
      mode = true;
    } else if (a == "--cancel-after" && i + 1 < argc) {
      o.cancelAfter = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--timeout-ms" && i + 1 < argc) {
      o.timeoutMs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else {
      return Usage();
    }
  }
  if (!mode) return Usage();
  Line line;
  Receiver r(line, o);
  return r.Run();
}
