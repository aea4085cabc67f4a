// Starts a program the way a BBS starts a door on Linux, and plays the
// caller (and, if asked, the sysop's terminal) on pseudo-terminals.
//
// Default: one pty. The child runs in a session of its own with the pty's
// slave as its controlling terminal and as stdin, stdout and stderr; the
// master is the caller's side of the connection.
//
// lineOnSecondPty: two ptys. The first is the child's controlling terminal
// and stdio, as the sysop's local terminal (TERM=xterm-256color,
// LC_ALL=C.UTF-8, LINES and COLUMNS removed so the window size counts); the
// second pty's slave path goes to the child in TARNELL_LINE and is the
// caller's line. The harness keeps a descriptor of that slave open, so the
// line does not read as hung up before the child has opened it.
//
// Everything that arrives on a master is logged byte for byte and fed to a
// VtermScreen; libvterm's answers to queries are written back to the same
// master. Nothing here spins: every wait is poll() on the masters and on a
// pidfd of the child, with the time still left as its timeout, and a wait
// ends early once the child has exited and its output has been read.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/spawn.h"
#include "tests/common/temp_dir.h"
#include "tests/common/vterm_screen.h"

namespace qtest {

// The sysop's keys as an xterm-like local terminal sends them.
inline constexpr const char* kF6 = "\x1b[17~";
inline constexpr const char* kF7 = "\x1b[18~";
inline constexpr const char* kF10 = "\x1b[21~";

// Where the caller's bytes go on past the door's terminal probe (its cursor
// reports asked around one character, rubbed out again); 0 when they do not
// start with it.
size_t PastTerminalProbe(std::string_view bytes);

class PtyCaller {
 public:
  struct Options {
    std::string program = QUILLAN_BINARY;  // a bare name is looked up in PATH
    std::string argv0;                     // empty: program
    std::vector<std::string> args;
    std::vector<std::string> env;       // "NAME=value", set last, over everything
    std::vector<std::string> unsetEnv;  // names removed from the child's environment
    std::string cwd;                    // empty: the test's own
    bool lineOnSecondPty = false;
    // Non-empty: the child's standard error is this file (appended to)
    // instead of the pty, as a BBS that logs a door's standard error has it.
    std::string stderrPath;
    int rows = 25;
    int cols = 80;
    Encoding callerEncoding = Encoding::kCp437;  // a BBS caller's terminal
    // Whether the caller's terminal answers the program's queries (a cursor
    // position report); false plays a terminal that answers nothing.
    bool answerQueries = true;
    // XDG_RUNTIME_DIR for the child, where a door puts its monitor socket;
    // empty: a fresh directory of this caller's own, so that doors of tests
    // running at the same time never meet. A monitor is given its door's.
    std::string runtimeDir;
  };

  // Starts the child at once; a failure to start fails the current test and
  // leaves Started() false (and the exec error in StartError()).
  explicit PtyCaller(Options options);
  // Kills (SIGKILL to the child's process group) and reaps a child still
  // running.
  ~PtyCaller();
  PtyCaller(const PtyCaller&) = delete;
  PtyCaller& operator=(const PtyCaller&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& StartError() const { return startError_; }
  pid_t pid() const { return pid_; }
  // The caller's line as the child sees it: the second pty's slave in
  // lineOnSecondPty mode, else the one pty's slave.
  const std::string& LinePath() const { return linePath_; }
  // The child's XDG_RUNTIME_DIR.
  const std::string& RuntimeDir() const { return runtimeDir_; }

  // The caller's master, for a test that hands the line to a peer program
  // (a file-transfer receiver) for a while; Pump() and the waits read from
  // it too, so do not call them while the peer has it. -1 after HangUp().
  int CallerFd() const { return callerTerm_.master; }

  // The caller's terminal, and the sysop's (empty unless lineOnSecondPty).
  VtermScreen& caller() { return caller_; }
  VtermScreen& local() { return local_; }
  // Every byte each terminal has received so far.
  const std::string& CallerBytes() const { return callerLog_; }
  const std::string& LocalBytes() const { return localLog_; }

  // Types on the caller's or the local keyboard. Output is read meanwhile,
  // so a child that is busy writing cannot stall the write. False when not
  // all bytes could be written within 5 s (or there is no such terminal).
  bool Send(std::string_view bytes);
  bool SendLocal(std::string_view bytes);

  // Reads output into the screens for ms milliseconds (0: what is there
  // now); returns the number of bytes read.
  size_t Pump(int ms);
  // Pumps until the predicate holds; false at the timeout, or as soon as the
  // child has exited and its last output did not make it true.
  bool WaitFor(const std::function<bool()>& done, int timeoutMs);
  bool WaitFor(std::string_view callerText, int timeoutMs);
  bool WaitForLocal(std::string_view localText, int timeoutMs);
  // Waits for `text` in the caller's bytes from byte `from` on (so a text
  // seen before is not taken again) and moves `from` past it.
  bool WaitForAfter(std::string_view text, size_t& from, int timeoutMs);

  // Gives the caller's pty a new window size, as a terminal program whose
  // window was resized does (the pty's foreground process gets SIGWINCH);
  // the caller's screen keeps its own size.
  void Resize(int rows, int cols);

  // Closes the caller's master: the child's line is hung up (reads end,
  // writes fail with EIO), and in default mode the session also gets SIGHUP
  // because its controlling terminal went away.
  void HangUp();

  // Pumps until the child exits; nullopt at the timeout.
  std::optional<ExitStatus> WaitExit(int timeoutMs);
  // Signals the child's process group (nothing once it has been reaped).
  void Kill(int sig = SIGKILL);
  bool Running();

  // The child's figures while it runs; nullopt once it has exited.
  std::optional<ProcUsage> Usage() const {
    return pid_ > 0 && !exit_ ? ReadProcUsage(pid_) : std::nullopt;
  }
  // The exited child's own totals (wait4's rusage).
  std::optional<ProcUsage> ExitUsage() const { return exitUsage_; }

 private:
  struct Terminal {
    int master = -1;
    bool drained = false;  // EIO/EOF seen: the slave side is gone
    VtermScreen* screen = nullptr;
    std::string* log = nullptr;
  };

  void Start(const Options& options);
  // One poll() of at most timeoutMs over the masters and the pidfd; reads
  // and feeds what is there, reaps the child when it exits. With writeFd,
  // also waits for it to take output and reports whether it can.
  bool PumpOnce(int timeoutMs, size_t* bytesRead, int writeFd = -1);
  size_t ReadAvailable(Terminal& t);
  void Reap(bool block);
  bool Quiet() const;  // the child has exited and nothing more can arrive
  bool WriteAll(int fd, std::string_view bytes);

  VtermScreen caller_;
  VtermScreen local_;
  std::string callerLog_;
  std::string localLog_;
  bool answerQueries_ = true;
  Terminal callerTerm_;
  Terminal localTerm_;  // master == -1 in default mode
  int lineSlaveHold_ = -1;
  std::optional<Child> child_;
  pid_t pid_ = -1;
  std::optional<ExitStatus> exit_;
  std::optional<ProcUsage> exitUsage_;
  std::string linePath_;
  std::string startError_;
  std::optional<TempDir> ownRuntimeDir_;
  std::string runtimeDir_;
};

}  // namespace qtest
