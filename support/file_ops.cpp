/*
 * Passes each call to the system and returns its result with errno untouched, so loops such as
 * those in CopyFile and OpenForReading must handle EINTR themselves.
 */
#include "support/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tarnell {

int FileOps::Open(const char* path, int flags, mode_t mode) {
  // The mode counts only when the flags create a file, and the umask then clears bits from it.
  return ::open(path, flags, mode);
}
ssize_t FileOps::Read(int fd, void* buf, size_t n) {
  return ::read(fd, buf, n);
}
ssize_t FileOps::Write(int fd, const void* buf, size_t n) {
  return ::write(fd, buf, n);
}
int FileOps::Close(int fd) {
  return ::close(fd);
}
int FileOps::Fstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}
int FileOps::Stat(const char* path, struct stat* st) {
  return ::stat(path, st);
}
int FileOps::Lstat(const char* path, struct stat* st) {
  return ::lstat(path, st);
}
off_t FileOps::Seek(int fd, off_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}
int FileOps::GetStatusFlags(int fd) {
  return ::fcntl(fd, F_GETFL);
}
int FileOps::SetStatusFlags(int fd, int flags) {
  return ::fcntl(fd, F_SETFL, flags);
}
int FileOps::Unlink(const char* path) {
  return ::unlink(path);
}
// An existing target is replaced in one step, which lets CopyFile commit its work file without a
// partial target showing.
int FileOps::Rename(const char* from, const char* to) {
  return std::rename(from, to);
}

FileOps& RealFileOps() {
  // Holds no state, so one shared instance serves every caller.
  static FileOps ops;
  return ops;
}

}  // namespace tarnell
