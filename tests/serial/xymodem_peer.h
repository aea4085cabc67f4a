// Receivers as child processes for the X/YMODEM interop tests: the program
// runs with one end of a link as its standard input and output (a pty pair
// with both ends raw, or a socketpair) and its standard error in a log file;
// the test keeps the other end for the sender's FdPort. Waits block on a
// pidfd with a timeout, never by polling the child.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "serial/transfer_engine.h"

namespace tarnell::xytest {

enum class Link { kPty, kSocketPair };
const char* LinkName(Link link);

class PeerProcess {
 public:
  // Starts argv[0] (looked up in PATH) in directory `cwd`.
  PeerProcess(Link link, const std::vector<std::string>& argv, const std::string& cwd,
              const std::string& logPath);
  ~PeerProcess();  // kills (SIGKILL) and reaps a child still running, closes the link
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Started() const { return pid_ > 0 && fd_ >= 0; }
  int fd() const { return fd_; }  // the sender's end
  pid_t pid() const { return pid_; }
  void Signal(int sig);
  // The exit code, 128 + signal when a signal ended it, or -1 when it was
  // still running after timeoutMs (it is killed then).
  int Wait(int timeoutMs);
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int fd_ = -1;
  int exitCode_ = -1;
  bool reaped_ = false;
  std::string logPath_;
};

// True when `name` is an executable in PATH.
bool HaveProgram(const std::string& name);
std::string ReadWholeFile(const std::string& path);

// The files every interop test sends: edge sizes around a 1K block, bytes
// that other protocols must escape, and a few megabytes of random data.
struct TestFile {
  std::string name;
  std::string content;
};
std::vector<TestFile> InteropFiles(size_t randomBytes);

struct Outcome {
  KitCode status = KitCode{-1};
  ProtocolKind protocolType = ProtocolKind::kXmodem;
  CheckKind checkType = CheckKind::kNone;
  std::vector<LogEvent> events;
  int receiverExit = -2;
  std::string receiverLog;
};

// Runs one engine (YMODEM for a batch, otherwise XMODEM with the first path)
// on an FdPort against one receiver program started on `link`.
Outcome RunSender(Link link, const std::vector<std::string>& argv, const std::string& cwd,
                  const std::string& log, bool batch, bool oneK,
                  const std::vector<std::string>& paths,
                  const std::function<void(TransferEngine&, PeerProcess&)>& onStatus = nullptr,
                  bool gMode = false);

}  // namespace tarnell::xytest
