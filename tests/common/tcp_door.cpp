#include "tests/common/tcp_door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string_view>

extern char** environ;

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
  if (pid_ > 0 && !exit_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Wakes an acceptor still waiting for its caller.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : {listener_, startedPipe_[0], startedPipe_[1], pidfd_})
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
  // Everything the child needs is made before fork.
  std::vector<std::string> args = {options_.program};
  if (options_.dropFileArgument) args.push_back(dropFile);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.emplace_back(*e);
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_.path());
  for (const std::string& e : options_.env) env.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = options_.cwd.empty() ? options_.nodeDir.c_str() : options_.cwd.c_str();
  const char* log = options_.stderrLog.c_str();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: a headless door, as under a daemon
    int null = open("/dev/null", O_RDWR);
    int err = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err >= 0 ? err : null, 2);
    fcntl(sock, F_SETFD, 0);  // the one descriptor the door inherits
    if (chdir(cwd) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The door holds the connection now; a hang-up by the caller must reach
  // it, so no copy stays here.
  close(sock);
  if (pid > 0) {
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pid_ = pid;
  }
  [[maybe_unused]] ssize_t n = write(startedPipe_[1], "s", 1);
}

bool TcpDoor::WaitStarted(int timeoutMs) {
  pollfd p{startedPipe_[0], POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  // The acceptor is done once it has said so; joining it makes what it set
  // visible here.
  if (acceptor_.joinable()) acceptor_.join();
  return pid_ > 0;
}

std::optional<ExitStatus> TcpDoor::WaitExit(int timeoutMs) {
  if (exit_) return exit_;
  if (!WaitStarted(timeoutMs)) return std::nullopt;
  pollfd p{pidfd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return std::nullopt;
  int st = 0;
  if (waitpid(pid_, &st, 0) != pid_) return std::nullopt;
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else {
    s.code = -1;
    s.signal = WTERMSIG(st);
  }
  exit_ = s;
  return exit_;
}

}  // namespace qtest
