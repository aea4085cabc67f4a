// UniqueFd: the one owner of an open descriptor. It closes the descriptor
// exactly once, through the FileOps that opened it, on whatever path its
// scope ends; it can be moved but not copied, so no second owner can close
// a number the kernel has meanwhile given to another file.
#pragma once

#include <utility>

#include "support/file_ops.h"

namespace tarnell {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd, FileOps& ops = RealFileOps()) : fd_(fd), ops_(&ops) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()), ops_(other.ops_) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      ops_ = other.ops_;
      fd_ = other.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  FileOps& ops() const { return *ops_; }

  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports close's result (0, or -1 with errno), for a
  // written file whose close can still say the disk is full. The descriptor
  // is gone either way: on this system even a close that reports EINTR has
  // closed it, so a close is never repeated.
  int Close();
  // Closes, if open, and ignores the result; errno is left as it was.
  void Reset();

 private:
  int fd_ = -1;
  FileOps* ops_ = &RealFileOps();
};

}  // namespace tarnell
