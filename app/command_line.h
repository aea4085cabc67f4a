// The door's own command line, answered before anything of a call happens:
// --help, --version, `quillan check`, and the refusal of an option the door
// does not know. A plain word (LOCAL, a drop file, a directory) and
// `monitor` are left to the call and to the monitor; nothing here reads a
// drop file, opens the line or touches the terminal.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quillan {

// How the door is started, what it reads from the environment, where the
// sysop guide is.
std::string HelpText();
// "Quillan 1.00" and the door library's line.
std::string VersionText();
// Answers the command line when it asks for help, the version or a check, or
// gives an option the door does not know (one line and the help hint on err,
// code 2), and returns the exit code; null when a call (or the monitor) is
// to run.
std::optional<int> AnswerCommandLine(const std::vector<std::string>& args, std::FILE* out,
                                     std::FILE* err);

}  // namespace quillan
