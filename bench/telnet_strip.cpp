// telnet_strip: the caller's telnet client for the transfer benchmark. Runs
// a receiver on a socketpair and relays between it and its own standard
// input and output: from the line, telnet commands are dropped and IAC IAC
// becomes 0xFF; towards the line, every 0xFF is doubled. With --plain the
// same relay copies unchanged, so a run without telnet pays for the same
// extra hop.
//
//   telnet_strip [--plain] COMMAND...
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

// The line's side of telnet, as a client does it.
struct Decoder {
  int state = 0;  // 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB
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
          if (b == 0xFF) out.push_back(static_cast<char>(b));
          break;
        case 2:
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
  int first = 1;
  bool plain = argc > 1 && std::strcmp(argv[1], "--plain") == 0;
  if (plain) first = 2;
  if (first >= argc) {
    std::fprintf(stderr, "usage: telnet_strip [--plain] COMMAND...\n");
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
    }
  }
  close(peer);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
