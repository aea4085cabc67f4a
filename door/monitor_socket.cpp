#include "door/monitor_socket.h"

#include <dirent.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/unique_fd.h"

namespace tarnell {
namespace {

constexpr int kBacklog = 8;

std::string Problem(const std::string& what) {
  return "No monitor socket: " + what;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // The closing NUL needs room too: with Linux's 108-byte sun_path, 107 characters fit and 108 are
  // refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a door is listening at the path.
bool SomeoneListens(const sockaddr_un& addr) {
  // Non-blocking, so a full queue gives EAGAIN at once instead of holding up the start; a file
  // nobody listens on gives ECONNREFUSED.
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  int rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // EAGAIN: the listener's queue is full, but it is there.
  return rc == 0 || errno == EAGAIN;
}

// Nobody has listened at the path for a while: a connection is refused, and
// the file is older than a door takes from bind to listen (with room to
// spare for a busy machine).
constexpr time_t kDeadAfterSeconds = 3;

bool DeadDoorSocket(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
    return false;
  if (std::time(nullptr) - st.st_mtime < kDeadAfterSeconds) return false;
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return false;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  return connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
         errno == ECONNREFUSED;
}

bool DoorSocketName(std::string_view name) {
  bool sock = name.size() > 5 && name.substr(name.size() - 5) == ".sock";
  return sock && (name.rfind("node", 0) == 0 || name.rfind("local-", 0) == 0);
}

}  // namespace

int RemoveDeadSockets(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = readdir(d)) {
    std::string path = dir + "/" + e->d_name;
    if (DoorSocketName(e->d_name) && DeadDoorSocket(path) && unlink(path.c_str()) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

std::string MonitorRuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/quillan";
  return "/tmp/quillan-" + std::to_string(geteuid());
}

std::string CheckRuntimeDir(const std::string& dir, bool create) {
  if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot make " + dir + ": " + std::strerror(errno);
  struct stat st {};
  // lstat, not stat: a symbolic link is judged as itself and so fails the directory test.
  if (lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory.";
  if (st.st_uid != geteuid()) return dir + " belongs to another user.";
  // Any group or other bit refuses it: 0750 leaves 050, while 0700 leaves 0.
  if (st.st_mode & 077) return dir + " is open to other users.";
  return {};
}

std::string MonitorSocketName(bool localCall, int node) {
  if (localCall) return "local-" + std::to_string(getpid()) + ".sock";
  return "node" + std::to_string(node) + ".sock";
}

BoundSocket BindMonitorSocket(const std::string& path, std::string& problem) {
  BoundSocket s;
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) {
    problem = Problem(path + " is too long for a socket.");
    return s;
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    problem = Problem(std::string("socket: ") + std::strerror(errno));
    return s;
  }
  auto bindIt = [&] {
    return bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  };
  int rc = bindIt();
  // bind never replaces an existing file, so a leftover socket and a live one both end up here.
  if (rc != 0 && errno == EADDRINUSE) {
    struct stat st {};
    if (SomeoneListens(addr)) {
      problem = Problem("another door is serving " + path + ".");
      return s;
    }
    // Only a socket is taken away; any other file there is not ours to remove.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      problem = Problem(path + " is in the way.");
      return s;
    }
    unlink(path.c_str());
    rc = bindIt();
  }
  // Taken from the path, because fstat on the descriptor would give the socket's own inode, not
  // the file's.
  struct stat st {};
  if (rc != 0 || listen(fd.get(), kBacklog) != 0 || lstat(path.c_str(), &st) != 0) {
    problem = Problem("cannot listen on " + path + ": " + std::strerror(errno));
    return s;
  }
  // The directory already keeps others out; the socket says so as well.
  chmod(path.c_str(), 0600);
  s.fd = fd.Release();
  s.path = path;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  return s;
}

void CloseMonitorSocket(BoundSocket& s) {
  if (s.fd < 0) return;
  struct stat st {};
  // Inode numbers are unique only within one device, so both must match.
  if (lstat(s.path.c_str(), &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino)
    unlink(s.path.c_str());
  close(s.fd);
  s.fd = -1;
}

}  // namespace tarnell
