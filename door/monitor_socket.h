// Where a door's monitor socket lives and how it is made and removed.
//
// The sockets sit in a directory of the door's user: $XDG_RUNTIME_DIR/quillan
// when XDG_RUNTIME_DIR is set (and absolute), else /tmp/quillan-UID. The
// directory is made mode 0700 when missing; one that is a symbolic link, not
// a directory, owned by another user or open to group or others is refused,
// because whoever controls it could put their own socket where a monitor
// looks, or read the screens. A node's socket is nodeN.sock, a local call's
// local-PID.sock.
//
// A socket file left by a door that was killed (nobody listens on it) is
// replaced, and every door that starts serving removes the ones of other
// nodes and local calls it finds dead, so a local call's socket, whose name
// no later door takes again, does not stay for ever. One a live door listens
// on is left alone: two doors on one node
// is a set-up fault, and taking the name would cut the other door's
// monitors off; the newer door then runs without a socket.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarnell {

// The runtime directory for this user, from the environment; not checked.
std::string MonitorRuntimeDir();
// Makes the directory when it is missing (and create is set) and checks it.
// Empty when it is fit for sockets, else the reason ("... belongs to
// another user.").
std::string CheckRuntimeDir(const std::string& dir, bool create);
// "nodeN.sock", or "local-PID.sock" for a local call.
std::string MonitorSocketName(bool localCall, int node);

// A listening socket bound to a path, and what it takes to remove only that
// file later: the path could have been replaced meanwhile.
struct BoundSocket {
  int fd = -1;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};
// Removes the door sockets (nodeN.sock, local-PID.sock) in dir that are our
// own, at least a few seconds old and that nobody listens on: their doors
// were killed. A door that has just bound its socket and is about to listen
// is given those seconds. Returns how many went.
int RemoveDeadSockets(const std::string& dir);
// Binds and listens (non-blocking, close-on-exec). On failure fd is -1 and
// problem holds the sysop's line.
BoundSocket BindMonitorSocket(const std::string& path, std::string& problem);
// Closes the socket and removes its file if the file is still the one it made.
void CloseMonitorSocket(BoundSocket& socket);

}  // namespace tarnell
