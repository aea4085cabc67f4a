// The real file operations: thin calls into POSIX, nothing retried or
// translated here, so that the code above sees exactly what the kernel said.
#include "support/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnell {

namespace {

class PosixFileOps final : public FileOps {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  ssize_t Read(int fd, void* buf, size_t n) override { return ::read(fd, buf, n); }
  ssize_t Write(int fd, const void* buf, size_t n) override { return ::write(fd, buf, n); }
  int Close(int fd) override { return ::close(fd); }
};

}  // namespace

FileOps& RealFileOps() {
  // Holds no state, so one shared instance serves every caller.
  static PosixFileOps ops;
  return ops;
}

}  // namespace tarnell
