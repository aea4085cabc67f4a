#include "door/line_choice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/text.h"

namespace tarnell {
namespace {

// The kernel's majors of the Unix 98 pty terminals (the pty number spread
// over eight majors of 256 minors each).
constexpr unsigned kPtsMajor = 136, kPtsMajors = 8;
// A BBS starts the door through a few processes at most; a chain this long
// is no BBS's.
constexpr int kMaxAncestors = 32;

// A small file of /proc read whole (a stat or fdinfo line or two), or "".
std::string ProcText(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The parent of a process and its command name, from /proc/<pid>/stat.
pid_t ParentOf(pid_t pid, std::string& name) {
  std::string stat = ProcText("/proc/" + std::to_string(pid) + "/stat");
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return 0;
  name = stat.substr(open + 1, close - open - 1);
  char state = 0;
  int ppid = 0;
  if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

// What one process holds of the two: the socket (by its inode) and the
// master of the pty numbered `pty`.
struct Holds {
  bool socket = false;
  bool master = false;
};

bool IsMasterOf(const std::string& fdinfo, int pty) {
  size_t at = fdinfo.find("tty-index:");
  if (at == std::string::npos) return false;
  char* end = nullptr;
  long n = std::strtol(fdinfo.c_str() + at + 10, &end, 10);
  return end != fdinfo.c_str() + at + 10 && n == pty;
}

Holds WhatItHolds(pid_t pid, ino_t socketInode, int pty) {
  Holds holds;
  std::string base = "/proc/" + std::to_string(pid);
  DIR* dir = opendir((base + "/fd").c_str());
  if (!dir) return holds;  // another user's process: nothing to see
  std::string socketLink = "socket:[" + std::to_string(socketInode) + "]";
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char link[256];
    ssize_t n = readlink((base + "/fd/" + e->d_name).c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    std::string target(link, static_cast<size_t>(n));
    if (target == socketLink) holds.socket = true;
    if (target == "/dev/ptmx" || target == "/dev/pts/ptmx")
      holds.master = holds.master || IsMasterOf(ProcText(base + "/fdinfo/" + e->d_name), pty);
  }
  closedir(dir);
  return holds;
}

std::string TerminalName(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) == 0) return name;
  return "a terminal";
}

}  // namespace

int PtyNumber(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  unsigned m = major(st.st_rdev);
  if (m < kPtsMajor || m >= kPtsMajor + kPtsMajors) return -1;
  return static_cast<int>((m - kPtsMajor) * 256 + minor(st.st_rdev));
}

std::optional<LineChoice> ChooseCallersLine(int socketFd) {
  struct stat in {
  }, out{}, sock{};
  if (isatty(0) != 1 || isatty(1) != 1 || fstat(0, &in) != 0 || fstat(1, &out) != 0 ||
      in.st_rdev != out.st_rdev || fstat(socketFd, &sock) != 0)
    return std::nullopt;
  std::string tty = TerminalName(0);
  std::string socket = "the drop file's socket " + NumberText(socketFd);
  int pty = PtyNumber(0);
  if (pty >= 0 && getsid(0) == getpid() && tcgetsid(0) == getpid())
    return LineChoice{
        true, tty + ", on which the door leads a session of its own (" + socket + " is not used)"};
  if (pty >= 0) {
    std::string name;
    pid_t pid = ParentOf(getpid(), name);
    for (int i = 0; i < kMaxAncestors && pid > 1; ++i) {
      pid_t parent = ParentOf(pid, name);
      Holds holds = WhatItHolds(pid, sock.st_ino, pty);
      if (holds.socket && holds.master)
        return LineChoice{true, tty + ": process " + NumberText(pid) + " (" + name +
                                    ") holds its pty and the socket too (" + socket +
                                    " is not used)"};
      pid = parent;
    }
  }
  return LineChoice{false, socket + ": standard I/O is " + tty +
                               ", a terminal no process holding the socket made for the call"};
}

}  // namespace tarnell
