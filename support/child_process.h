// Starting an outside program and waiting for it without losing sight of the
// caller. Start() runs the program with its standard input on /dev/null and
// its output on the controlling terminal or /dev/null, in a process group
// of its own, with nothing else of the door's descriptors and with the
// signals as a shell would set them. Wait() blocks until the program ends,
// the caller's line reports a hang-up, a signal for the door arrives, or the
// timeout passes, so the door can keep its carrier and time checks going
// while the program runs. PosixChildProcess is the real one; tests use
// FakeChildProcess (support/fake_child_process.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnell {

// A program and its arguments, argv[0] first.
using CommandLine = std::vector<std::string>;

// How a run of an outside program went.
struct ProgramResult {
  int startError = 0;     // 0 when it was started, else the DOS error number (as Start gives)
  int exitCode = -1;      // its exit code once it has run; -1 when a signal ended it
  bool timedOut = false;  // it ran past the time limit it was given and was ended
  bool Succeeded() const { return startError == 0 && exitCode == 0; }
  bool operator==(const ProgramResult&) const = default;
};

// The program a bare name (no "/") stands for: the first executable of that
// name in PATH (/usr/bin:/bin when PATH is unset); a name with a "/", or one
// found nowhere, comes back unchanged, so that starting it reports why.
std::string FindProgram(const std::string& name);
// The first regular executable file `name` in the ":"-separated directories
// of pathVariable (an empty entry is the current directory; null stands for
// /usr/bin:/bin, as for FindProgram), or "" when there is none. `quillan
// check` asks this, so that it finds what a download will start.
std::string SearchPath(const char* pathVariable, const std::string& name);

struct ChildCommand {
  std::string program;            // path of the program to run
  std::vector<std::string> args;  // its arguments (without the program's name)
  // Standard output and error to the controlling terminal (the sysop's, when
  // it is not the caller's line); otherwise to /dev/null.
  bool outputToTerminal = false;
  // Run in the new process just before the program starts (async-signal-safe
  // calls only), e.g. to set the door's signals back to their defaults.
  void (*prepareChild)() = nullptr;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // 0 when the program was started; otherwise a DOS error number: 2 no such
  // program, 5 not allowed to run it, 8 not enough memory, 11 not a program.
  virtual int Start(const ChildCommand& command) = 0;
  // Blocks until the program has ended (true; it has been reaped), lineFd
  // (if >= 0) reports a hang-up or an error, wakeFd (if >= 0) becomes
  // readable, or timeoutMs passes (false in those cases).
  virtual bool Wait(int lineFd, int wakeFd, int64_t timeoutMs) = 0;
  // A descriptor that becomes readable when the program ends, for a wait
  // that joins it with other sources (-1: none; such a wait calls Wait()).
  virtual int EndFd() const { return -1; }
  // Asks the program and everything it started to end (SIGTERM)...
  virtual void Terminate() = 0;
  // ...or ends them (SIGKILL).
  virtual void Kill() = 0;
  virtual bool Running() const = 0;
  // The program's exit code once it has ended; -1 when a signal ended it.
  virtual int ExitCode() const = 0;
};

class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess() = default;
  // A program still running is killed and reaped: it never outlives the
  // object that started it.
  ~PosixChildProcess() override;
  PosixChildProcess(const PosixChildProcess&) = delete;
  PosixChildProcess& operator=(const PosixChildProcess&) = delete;

  int Start(const ChildCommand& command) override;
  bool Wait(int lineFd, int wakeFd, int64_t timeoutMs) override;
  int EndFd() const override { return pidfd_; }
  void Terminate() override;
  void Kill() override;
  bool Running() const override { return pid_ > 0; }
  int ExitCode() const override { return exitCode_; }
  pid_t pid() const { return pid_; }

 private:
  bool Reap(bool block);
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int exitCode_ = -1;
};

// The DOS error number for a failed start (errno of fork or exec).
int DosErrorForStart(int err);

}  // namespace tarnell
