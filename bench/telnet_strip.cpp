// telnet_strip: the caller's telnet client for the transfer benchmark. Runs
// a receiver on a socketpair and relays between it and its own standard
// input and output: from the line, telnet commands are dropped and IAC IAC
// becomes 0xFF; towards the line, every 0xFF is doubled. With --plain the
// same relay copies unchanged, so a run without telnet pays for the same
// extra hop. With --client it also negotiates as a terminal program does in
// front of a telnet server: it asks for binary both ways and suppressed
// go-ahead, agrees to the server's echo, and refuses every other option.
//
//   telnet_strip [--plain | --client] COMMAND...
//
// Exits with the receiver's exit status.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3;

// The client's side of option negotiation (RFC 1143, simplified: an answer
// only when an option's state changes, so nothing loops). A server that
// turns binary off is asked again, a few times at most: telnetd mirrors its
// pty's modes, turns binary off while the pty is still cooked, and puts the
// pty into binary mode when the client asks for it.
struct Negotiator {
  bool us[256] = {};    // options we do
  bool him[256] = {};   // options the server does
  int asksLeft = 3;     // further requests for binary
  std::string replies;  // to go to the server
  void Start() {
    for (unsigned char o : {kBinary, kSga}) {
      us[o] = him[o] = true;  // asked for: the server's agreement needs no answer
      Send(kWill, o);
      Send(kDo, o);
    }
  }
  void Command(unsigned char cmd, unsigned char o) {
    bool wanted = o == kBinary || o == kSga || (cmd == kWill && o == kEcho);
    if (cmd == kDo && !us[o]) {
      us[o] = wanted;
      Send(wanted ? kWill : kWont, o);
    } else if (cmd == kWill && !him[o]) {
      him[o] = wanted;
      Send(wanted ? kDo : kDont, o);
    } else if (cmd == kDont && us[o]) {
      us[o] = false;
      Send(kWont, o);
      if (o == kBinary && asksLeft-- > 0) {
        us[o] = true;
        Send(kWill, o);
      }
    } else if (cmd == kWont && him[o]) {
      him[o] = false;
      Send(kDont, o);
      if (o == kBinary && asksLeft-- > 0) {
        him[o] = true;
        Send(kDo, o);
      }
    }
  }
  void Send(unsigned char cmd, unsigned char o) {
    replies.push_back(static_cast<char>(kIac));
    replies.push_back(static_cast<char>(cmd));
    replies.push_back(static_cast<char>(o));
  }
};

// The line's side of telnet, as a client does it.
struct Decoder {
  int state = 0;  // 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB
  unsigned char command = 0;
  Negotiator* negotiator = nullptr;  // answers the server's requests, if set
  void Run(const unsigned char* in, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
      unsigned char b = in[i];
      switch (state) {
        case 0:
          if (b == 0xFF) {
            // A run of doubled 0xFF bytes is taken in one go.
            size_t j = i;
            while (j + 1 < n && in[j] == 0xFF && in[j + 1] == 0xFF) j += 2;
            if (j > i) {
              out.append((j - i) / 2, '\xff');
              i = j - 1;
            } else {
              state = 1;
            }
          } else {
            // Runs of plain data are copied whole.
            const void* ff = std::memchr(in + i, 0xFF, n - i);
            size_t end = ff ? static_cast<size_t>(static_cast<const unsigned char*>(ff) - in) : n;
            out.append(reinterpret_cast<const char*>(in + i), end - i);
            i = end - 1;
          }
          break;
        case 1:
          state = b == 0xFF ? 0 : b == 250 ? 3 : b >= 251 ? 2 : 0;
          command = b;
          if (b == 0xFF) out.push_back(static_cast<char>(b));
          break;
        case 2:
          if (negotiator) negotiator->Command(command, b);
          state = 0;
          break;
        case 3:
          if (b == 0xFF) state = 4;
          break;
        case 4:
          state = b == 240 ? 0 : 3;
          break;
      }
    }
  }
};

void Escape(const char* in, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    out.push_back(in[i]);
    if (static_cast<unsigned char>(in[i]) == 0xFF) out.push_back(in[i]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time: a log the figures are sent to gets each one as it is
  // printed, in order with the messages on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int first = 1;
  bool plain = argc > 1 && std::strcmp(argv[1], "--plain") == 0;
  bool client = argc > 1 && std::strcmp(argv[1], "--client") == 0;
  if (plain || client) first = 2;
  if (first >= argc) {
    std::fprintf(stderr, "usage: telnet_strip [--plain | --client] COMMAND...\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  close(sv[1]);
  int peer = sv[0];
  Decoder decoder;
  Negotiator negotiator;
  if (client) {
    decoder.negotiator = &negotiator;
    negotiator.Start();
    if (!WriteAll(1, negotiator.replies.data(), negotiator.replies.size())) return 1;
    negotiator.replies.clear();
  }
  std::vector<char> buf(1 << 16);
  std::string out;
  bool lineOpen = true;
  for (;;) {
    pollfd p[2] = {{peer, POLLIN, 0}, {0, static_cast<short>(lineOpen ? POLLIN : 0), 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(peer, buf.data(), buf.size());
      if (n <= 0) break;  // the receiver has gone
      out.clear();
      if (plain)
        out.assign(buf.data(), static_cast<size_t>(n));
      else
        Escape(buf.data(), static_cast<size_t>(n), out);
      if (!WriteAll(1, out.data(), out.size())) break;
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(0, buf.data(), buf.size());
      if (n <= 0) {
        lineOpen = false;
        shutdown(peer, SHUT_WR);
        continue;
      }
      out.clear();
      if (plain)
        out.assign(buf.data(), static_cast<size_t>(n));
      else
        decoder.Run(reinterpret_cast<unsigned char*>(buf.data()), static_cast<size_t>(n), out);
      if (!WriteAll(peer, out.data(), out.size())) break;
      if (!negotiator.replies.empty()) {
        if (!WriteAll(1, negotiator.replies.data(), negotiator.replies.size())) break;
        negotiator.replies.clear();
      }
    }
  }
  close(peer);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
