// A peer program for a protocol test (a file-transfer receiver, a
// terminal program) with one end of a link as its standard input and
// output: a pty pair with the line raw, as a terminal program leaves it, or
// a socketpair. The caller of the harness keeps the other end. The child
// (started by Spawn) runs in a session of its own in the directory given,
// its standard error in a log file; waits block on a pidfd with a timeout.
// Plain POSIX, no test framework: the benchmarks use it too.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/common/spawn.h"

namespace qtest {

enum class PeerLink { kPty, kSocketPair };
const char* PeerLinkName(PeerLink link);  // "Pty", "SocketPair"

// Both ends of a link, close-on-exec, closed on destruction.
struct LinkEnds {
  int ours = -1;
  int theirs = -1;
  LinkEnds() = default;
  LinkEnds(LinkEnds&& other) noexcept;
  LinkEnds& operator=(LinkEnds&&) = delete;
  LinkEnds(const LinkEnds&) = delete;
  ~LinkEnds();
  void CloseOurs();
  void CloseTheirs();
};
// Both ends -1 when the link could not be made.
LinkEnds OpenLink(PeerLink link);

// How the child is started, beyond its program and link.
struct PeerOptions {
  std::string cwd;            // empty: the parent's own
  std::string stderrPath;     // empty: /dev/null
  bool stderrOnLine = false;  // standard error on the link too (stderrPath unused)
  // A pty as the child's controlling terminal, as a BBS starts a door (a
  // hangup then reaches it as SIGHUP), with this window size when rows > 0.
  bool controllingTerminal = false;
  int rows = 0;
  int cols = 0;
  std::vector<std::string> env;  // "NAME=value", set in the child only
};

class PeerProcess {
 public:
  PeerProcess(PeerLink link, const std::vector<std::string>& argv, const PeerOptions& options);
  // Starts argv[0] (a bare name is looked up in PATH) in `cwd` (empty: the
  // test's own), its standard error in `stderrPath` (empty: /dev/null).
  PeerProcess(PeerLink link, const std::vector<std::string>& argv, const std::string& cwd = "",
              const std::string& stderrPath = "");
  // Starts it on a descriptor the caller owns and closes (fd() is -1), for
  // two programs on the two ends of one link.
  PeerProcess(int line, const std::vector<std::string>& argv, const std::string& cwd = "",
              const std::string& stderrPath = "");
  ~PeerProcess();  // kills (SIGKILL) and reaps a child still running, closes our end
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // False when the program could not be started (not found, not executable).
  bool Started() const { return child_.has_value(); }
  int fd() const { return fd_; }  // our end of the link; -1 after CloseFd()
  // Closes our end: the peer reads the end of its input (a hangup on a pty).
  void CloseFd();
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  void Signal(int sig);  // nothing once it has been reaped
  // The exit code, 128 + signal when a signal ended it, or -1 when it was
  // still running after timeoutMs (it runs on).
  int Wait(int timeoutMs);
  // As Wait, but a child still running at the timeout is killed and reaped.
  int WaitOrKill(int timeoutMs);

 private:
  void Start(int line, const std::vector<std::string>& argv, const PeerOptions& options);

  std::optional<Child> child_;
  int fd_ = -1;
};

// True when `name` is an executable in PATH.
bool OnPath(const std::string& name);

}  // namespace qtest
