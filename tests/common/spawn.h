// The one way the tests and the benchmarks start a program: fork and exec
// with an argument vector (no shell), the child's environment, working
// directory and standard descriptors made ready before the fork (after it
// the child only makes system calls), every other descriptor closed but
// the ones named to be handed over, and a pidfd to wait on with a timeout,
// never by polling. A program that cannot be started (exec fails) is
// reported with its error, not mistaken for one that ran.
// Plain POSIX, no test framework: the benchmarks use it too.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qtest {

struct ExitStatus {
  int code = -1;   // the exit code, or -1 when a signal ended the child
  int signal = 0;  // the signal that ended it, or 0
  bool Exited() const { return signal == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// CPU time (user + system) and peak resident memory of a process.
struct ProcUsage {
  double cpuSeconds = 0;
  long peakRssKb = 0;
};
// From /proc/<pid>/stat (utime + stime) and VmHWM of /proc/<pid>/status, for
// a live process; nullopt when it has gone (or is a zombie without memory).
std::optional<ProcUsage> ReadProcUsage(pid_t pid);

// Where one of the child's standard descriptors comes from: a descriptor
// of ours (it stays ours), else a file (standard input opens it for
// reading; output and error append to it, creating it if need be, and
// keep what others wrote there), else /dev/null.
struct StdStream {
  int fd = -1;
  std::string path;
};

struct SpawnOptions {
  // argv[0] is the program (a bare name is looked up in the PATH of the
  // child's environment) unless `program` names it.
  std::vector<std::string> argv;
  std::string program;
  std::string cwd;                    // empty: the parent's own
  std::vector<std::string> env;       // "NAME=value" set over the parent's (the last one counts)
  std::vector<std::string> unsetEnv;  // names removed from the child's environment
  std::array<StdStream, 3> stdio;     // standard input, output, error
  // Descriptors of ours the child keeps, at the same numbers (above 2).
  std::vector<int> handOver;
  // A session of its own (no controlling terminal then, unless this
  // terminal is given: it becomes one, so a hang-up reaches the child).
  bool newSession = true;
  int controllingTerminal = -1;
};

// A started child. Destroying one still running kills it (SIGKILL, to its
// process group when it leads one) and reaps it.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }  // readable once the child has exited
  // Signals the child (with group, its process group when it leads one);
  // nothing once it has been reaped.
  void Signal(int sig, bool group = false);
  // Waits up to timeoutMs (-1: for ever) and reaps it; nullopt while it
  // still runs. Once reaped, the same status every time.
  std::optional<ExitStatus> Wait(int timeoutMs);
  // Wait(0).
  std::optional<ExitStatus> Poll() { return Wait(0); }
  bool Reaped() const { return status_.has_value(); }
  // The reaped child's own totals (wait4's rusage).
  std::optional<ProcUsage> ExitUsage() const { return usage_; }

 private:
  friend struct Spawner;
  void Release();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool ownGroup_ = false;
  std::optional<ExitStatus> status_;
  std::optional<ProcUsage> usage_;
};

// A started child, or why it could not be started.
struct SpawnResult {
  std::optional<Child> child;
  std::string error;  // empty when started
  bool Started() const { return child.has_value(); }
};
SpawnResult Spawn(const SpawnOptions& options);

}  // namespace qtest
