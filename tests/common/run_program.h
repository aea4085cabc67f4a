// Runs a program to its end with pipes for its standard input, output and
// error, as a shell or a cron job runs a command, and gives back what it
// wrote on each and how it ended. For programs that finish by themselves
// (--help, check, dpkg-deb); a door call wants PtyCaller instead.
#pragma once

#include <string>
#include <vector>

#include "tests/common/pty_caller.h"

namespace qtest {

struct ProgramResult {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timedOut = false;
};

// argv[0] is the program (a bare name is looked up in PATH); cwd empty: the
// test's own; env entries "NAME=value" are set over the test's environment.
// Standard input is empty. A program still running after timeoutMs is
// killed and timedOut set. One that cannot be started ends with code 127
// and the reason on its standard error, as from a shell.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                         const std::vector<std::string>& env = {}, int timeoutMs = 30000);

}  // namespace qtest
