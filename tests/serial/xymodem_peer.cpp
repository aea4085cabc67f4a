#include "tests/serial/xymodem_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "serial/fd_port.h"
#include "serial/xymodem.h"
#include "support/clock.h"

namespace tarnell::xytest {

const char* LinkName(Link link) {
  return link == Link::kPty ? "Pty" : "SocketPair";
}

PeerProcess::PeerProcess(Link link, const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& logPath)
    : logPath_(logPath) {
  int mine = -1, theirs = -1;
  if (link == Link::kPty) {
    if (openpty(&mine, &theirs, nullptr, nullptr, nullptr) != 0) return;
    for (int fd : {mine, theirs}) {
      termios t{};
      tcgetattr(fd, &t);
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
  } else {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    mine = sv[0];
    theirs = sv[1];
  }
  fcntl(mine, F_SETFD, FD_CLOEXEC);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(theirs, 0);
    dup2(theirs, 1);
    if (log >= 0) dup2(log, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    closefrom(3);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(theirs);
  if (pid < 0) {
    close(mine);
    return;
  }
  pid_ = pid;
  fd_ = mine;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    Wait(5000);
  }
  if (pidfd_ >= 0) close(pidfd_);
  if (fd_ >= 0) close(fd_);
}

void PeerProcess::Signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

int PeerProcess::Wait(int timeoutMs) {
  if (reaped_) return exitCode_;
  if (pid_ <= 0) return -1;
  pollfd p{pidfd_, POLLIN, 0};
  if (pidfd_ >= 0 && poll(&p, 1, timeoutMs) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
    exitCode_ = -1;
    return -1;
  }
  int st = 0;
  if (waitpid(pid_, &st, 0) != pid_) return -1;
  reaped_ = true;
  exitCode_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return exitCode_;
}

std::string PeerProcess::Log() const {
  return ReadWholeFile(logPath_);
}

bool HaveProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<TestFile> InteropFiles(size_t randomBytes) {
  std::mt19937 rng(20261221);
  auto random = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
  };
  // The bytes ZMODEM and flow control care about, CP/M's 0x1A pad byte and
  // NUL, in runs and alone, then every byte value once.
  std::string escapes;
  const char special[] = {0x18,   0x11, 0x13, 0x10, 0x0D, '\xFF', '\x90', '\x91',
                          '\x93', '@',  0x0D, 0x1A, 0x00, 0x7F,   '\x8D'};
  for (int round = 0; round < 40; ++round)
    for (char c : special) escapes.append(static_cast<size_t>(1 + round % 3), c);
  for (int b = 0; b < 256; ++b) escapes += static_cast<char>(b);
  escapes += '\x18';  // ends on CAN
  return {
      // Capitals, alone or mixed, must arrive as they are named.
      {"Empty.Bin", ""},
      {"ONE.BIN", "\x18"},
      {"k1023.bin", random(1023)},
      {"k1024.bin", random(1024)},
      {"k1025.bin", random(1025)},
      {"escapes.bin", escapes},
      {"random.bin", random(randomBytes)},
  };
}

Outcome RunSender(Link link, const std::vector<std::string>& argv, const std::string& cwd,
                  const std::string& log, bool batch, bool oneK,
                  const std::vector<std::string>& paths,
                  const std::function<void(TransferEngine&, PeerProcess&)>& onStatus, bool gMode) {
  Outcome o;
  PeerProcess peer(link, argv, cwd, log);
  EXPECT_TRUE(peer.Started());
  if (!peer.Started()) return o;
  SystemClock clock;
  {
    FdPort port(peer.fd(), peer.fd(), clock);
    KitCode status = KitCode{-1};
    auto engine = batch ? YmodemInit(port, clock, oneK, gMode, status)
                        : XmodemInit(port, clock, oneK, gMode, status);
    size_t next = 0;
    engine->SetNextFileHook([&](TransferEngine&, std::string& name) {
      if (next >= paths.size()) return false;
      name = paths[next++];
      return true;
    });
    if (!batch) engine->SetFileName(paths.at(0));
    engine->SetLogHook([&](TransferEngine&, LogEvent event) { o.events.push_back(event); });
    if (onStatus) {
      engine->SetStatusHook([&](TransferEngine& e, bool, bool) { onStatus(e, peer); });
    }
    engine->Transmit();
    o.status = engine->Status();
    o.protocolType = engine->ProtocolType();
    o.checkType = engine->CheckType();
  }
  o.receiverExit = peer.Wait(10000);
  o.receiverLog = peer.Log();
  return o;
}

}  // namespace tarnell::xytest
