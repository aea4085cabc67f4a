// Which of two lines is the caller's, when the drop file names a socket and
// the door's standard input and output are a terminal as well.
//
// Some BBS packages name their client socket in the drop file and still run
// the door on a pty of their own: for a caller over SSH that socket carries
// the encrypted stream, and whatever the door wrote into it would break the
// session. The pty is the caller's line when the BBS made it for this call:
// its master is held by a process that holds the socket too (seen in
// /proc/<pid>/fd, the master's pty number in /proc/<pid>/fdinfo), or the
// door leads a session of its own on it (the BBS started it so). A terminal
// the BBS does not own (the sysop's console, a BBS run in the foreground)
// is not the caller's, and the socket is the line.
//
// Only the door's ancestors are looked at: the BBS process that accepted
// the call, and those it started the door through, are among them.
#pragma once

#include <optional>
#include <string>

namespace tarnell {

struct LineChoice {
  bool terminal = false;  // the terminal on standard I/O, not the socket
  std::string reason;     // completes "the caller's line is ...": the line and why
};

// The choice between the socket socketFd and standard I/O; nullopt when
// standard input and output are not one terminal, so there is none to make.
std::optional<LineChoice> ChooseCallersLine(int socketFd);

// The pty number of a terminal descriptor (/dev/pts/N), or -1.
int PtyNumber(int fd);

}  // namespace tarnell
