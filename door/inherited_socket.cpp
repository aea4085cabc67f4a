/*
 * Records which descriptor numbers are open at one moment, then uses that record to judge whether
 * a number may serve as the caller's line. CheckHandOver only queries the descriptor; it neither
 * reads from it nor closes it.
 */
#include "door/inherited_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace tarnell {

InheritedDescriptors InheritedDescriptors::Take() {
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    // Listing the directory needs a descriptor too, which shows up in the list; it is closed
    // below, so it must not count as inherited.
    int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      char* end = nullptr;
      long n = std::strtol(e->d_name, &end, 10);
      // Drops "." and "..", where strtol converts nothing and leaves end at the start of the name.
      if (end != e->d_name && *end == 0 && n >= 0 && n != own) fds.push_back(static_cast<int>(n));
    }
    closedir(dir);
  } else {
    for (int fd = 0; fd < 1024; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  return Of(std::move(fds));
}

InheritedDescriptors InheritedDescriptors::Of(std::vector<int> fds) {
  InheritedDescriptors d;
  // Has searches by halves, which needs ascending order.
  std::sort(fds.begin(), fds.end());
  d.fds_ = std::move(fds);
  return d;
}

bool InheritedDescriptors::Has(int fd) const {
  return std::binary_search(fds_.begin(), fds_.end(), fd);
}

Result<> CheckHandOver(int fd, const InheritedDescriptors& inherited) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return Failed("is no open socket");
  if (!inherited.Has(fd)) return Failed("was opened by the door itself, not inherited");
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return Failed("is no stream socket");
  sockaddr_storage peer{};
  // getsockopt has written the size of its own result into len, so it is set again.
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
    return Failed("is not connected (a listening socket?)");
  return {};
}

}  // namespace tarnell
