// The seam under the file system calls that can fail in ways tests must see
// (short writes on a full disk, EINTR). The real one calls POSIX.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tarnell {

class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t Read(int fd, void* buf, size_t n) = 0;
  virtual ssize_t Write(int fd, const void* buf, size_t n) = 0;
  virtual int Close(int fd) = 0;
};

// The process's real file operations.
FileOps& RealFileOps();

}  // namespace tarnell
