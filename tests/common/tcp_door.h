// A door started as a BBS with a telnet front end starts it: a listener on
// 127.0.0.1 (port chosen by the kernel) accepts one caller, writes the
// node's DOOR32.SYS with the accepted socket's descriptor on line 2, and
// starts the door with that socket inherited (the drop file's path as the
// first parameter). The door runs in a session of its own without a
// controlling terminal, so it is headless, as under a BBS daemon; its
// standard I/O is /dev/null, with standard error kept in a log.
//
// Accepting happens on a thread of its own, so the test can start any
// client (Debian's telnet in a pty, a socket of its own) and the door
// follows as soon as that client connects.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/pty_caller.h"

namespace qtest {

// The eleven lines of a DOOR32.SYS for a telnet caller; line 2 is filled
// with the socket's descriptor when the call comes in.
std::vector<std::string> Door32Lines();

class TcpDoor {
 public:
  struct Options {
    std::string program;                              // the door (a DoorDirs binary)
    std::string nodeDir;                              // where DOOR32.SYS is written
    std::string cwd;                                  // where the door starts
    std::vector<std::string> door32 = Door32Lines();  // the drop file's lines
    // The drop file written for the call: its name in nodeDir, the line
    // (1-based) that gets the socket's descriptor, and whether its path is
    // the door's first parameter (a BBS may name it in env instead).
    std::string dropFileName = "DOOR32.SYS";
    size_t socketLine = 2;
    bool dropFileArgument = true;
    std::vector<std::string> env;  // "NAME=value", over the test's own
    std::string stderrLog;         // empty: <nodeDir>/.door.log
  };

  // Listens at once; the door starts when a caller connects.
  explicit TcpDoor(Options options);
  // Kills a door still running, stops listening.
  ~TcpDoor();
  TcpDoor(const TcpDoor&) = delete;
  TcpDoor& operator=(const TcpDoor&) = delete;

  int port() const { return port_; }
  // A client socket connected to the listener (the door then starts).
  int Connect();
  // Waits until the door has been started; false at the timeout.
  bool WaitStarted(int timeoutMs);
  pid_t pid() const { return pid_; }
  // Waits for the door's exit; nullopt at the timeout.
  std::optional<ExitStatus> WaitExit(int timeoutMs);

 private:
  void Accept();
  Options options_;
  int listener_ = -1;
  int port_ = 0;
  int startedPipe_[2] = {-1, -1};
  std::thread acceptor_;
  pid_t pid_ = -1;
  std::optional<Child> door_;
  std::string startError_;
  // The door's XDG_RUNTIME_DIR (its monitor socket), its own as with PtyCaller.
  TempDir runtimeDir_;
};

}  // namespace qtest
