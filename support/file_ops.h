// The seam under every file system call the door makes, so that a test can
// make any of them fail the way the kernel would (a full disk, EINTR, a
// denied open) without touching the code above. FileOps itself is the real
// thing: each call goes straight to POSIX, nothing retried or translated, so
// the code above sees exactly what the kernel said. A test derives from it
// and overrides only the calls it wants to script.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace tarnell {

class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void* buf, size_t n);
  virtual ssize_t Write(int fd, const void* buf, size_t n);
  virtual int Close(int fd);
  virtual int Fstat(int fd, struct stat* st);
  virtual int Stat(const char* path, struct stat* st);
  virtual int Lstat(const char* path, struct stat* st);
  virtual off_t Seek(int fd, off_t offset, int whence);
  // fcntl F_GETFL / F_SETFL.
  virtual int GetStatusFlags(int fd);
  virtual int SetStatusFlags(int fd, int flags);
  virtual int Unlink(const char* path);
  virtual int Rename(const char* from, const char* to);
};

// The process's real file operations.
FileOps& RealFileOps();

}  // namespace tarnell
