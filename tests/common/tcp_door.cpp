#include "tests/common/tcp_door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace qtest {

std::vector<std::string> Door32Lines() {
  return {
      "2",             // 1 comm type: telnet
      "",              // 2 the socket, filled in
      "115200",        // 3 connect rate
      "Test BBS 1.0",  // 4 BBS software
      "7",             // 5 user record
      "Jane Doe",      // 6 real name
      "jdoe",          // 7 alias
      "50",            // 8 security level
      "60",            // 9 minutes left
      "1",             // 10 emulation: ANSI
      "2",             // 11 node
  };
}

TcpDoor::TcpDoor(Options options) : options_(std::move(options)) {
  if (options_.stderrLog.empty()) options_.stderrLog = options_.nodeDir + "/.door.log";
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(startedPipe_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no listener: " << strerror(errno);
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TcpDoor::~TcpDoor() {
  // Wakes an acceptor still waiting for its caller.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  door_.reset();  // kills and reaps a door still running
  for (int fd : {listener_, startedPipe_[0], startedPipe_[1]})
    if (fd >= 0) close(fd);
}

int TcpDoor::Connect() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "connect: " << strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void TcpDoor::Accept() {
  pollfd p{listener_, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1 || !(p.revents & POLLIN)) return;
  int sock = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (sock < 0) return;
  std::vector<std::string> lines = options_.door32;
  if (options_.socketLine >= 1 && lines.size() >= options_.socketLine)
    lines[options_.socketLine - 1] = std::to_string(sock);
  std::string dropFile = options_.nodeDir + "/" + options_.dropFileName;
  {
    std::ofstream out(dropFile, std::ios::binary | std::ios::trunc);
    for (const std::string& l : lines) out << l << "\r\n";
  }
  SpawnOptions o;
  o.argv = {options_.program};
  if (options_.dropFileArgument) o.argv.push_back(dropFile);
  o.cwd = options_.cwd.empty() ? options_.nodeDir : options_.cwd;
  o.env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_.path());
  o.env.insert(o.env.end(), options_.env.begin(), options_.env.end());
  o.stdio[2].path = options_.stderrLog;
  o.handOver = {sock};  // the one descriptor the door inherits
  // A session of its own without a controlling terminal: a headless door,
  // as under a daemon.
  SpawnResult started = Spawn(o);
  // The door holds the connection now; a hang-up by the caller must reach
  // it, so no copy stays here.
  close(sock);
  if (started.Started()) {
    pid_ = started.child->pid();
    door_ = std::move(started.child);
  } else {
    startError_ = started.error;
  }
  [[maybe_unused]] ssize_t n = write(startedPipe_[1], "s", 1);
}

bool TcpDoor::WaitStarted(int timeoutMs) {
  pollfd p{startedPipe_[0], POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  // The acceptor is done once it has said so; joining it makes what it set
  // visible here.
  if (acceptor_.joinable()) acceptor_.join();
  if (pid_ <= 0) ADD_FAILURE() << "cannot start " << options_.program << ": " << startError_;
  return pid_ > 0;
}

std::optional<ExitStatus> TcpDoor::WaitExit(int timeoutMs) {
  if (!WaitStarted(timeoutMs)) return std::nullopt;
  return door_->Wait(timeoutMs);
}

}  // namespace qtest
