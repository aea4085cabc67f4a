// CopyFile: moves a file in blocks of up to 65535 bytes through the FileOps
// seam, so tests can make the disk fill up or a call be interrupted.
//
// The copy is written to a hidden work file beside the target and renamed
// onto the target only once every byte is written and both files are closed.
// So no failure ever leaves a half-written target (an earlier target of that
// name stays as it was), and copying a file onto itself cannot destroy it.
//
// A full disk (a write that stops short, or ENOSPC/EDQUOT/EFBIG) is an
// ordinary result, 7. Interrupted calls are repeated. Any other failure to
// read, write or close is reported as one that ends the door, with the DOS
// error number; the caller ends it.
#include "support/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/dos_error.h"

namespace tarnell {

namespace {

constexpr size_t kBlockSize = 65535;
constexpr uint16_t kShortWrite = 7;
constexpr int kWorkNameTries = 100;

bool IsDiskFull(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

UniqueFd OpenRetrying(FileOps& ops, const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ops.Open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd, ops);
}

// Closes the file; a close that reports EINTR has closed it on this system.
bool CloseOk(UniqueFd& fd) {
  return fd.Close() == 0 || errno == EINTR;
}

// How a step of the copy went: on, a full disk, or a failure that ends the
// door (its errno kept in the job).
enum class Step { kOk, kFull, kBroken };

// The open files of one copy. Whatever way the copy ends before Commit, the
// descriptors close themselves and the destructor removes the work file.
class CopyJob {
 public:
  explicit CopyJob(FileOps& ops) : ops_(ops) {}
  CopyJob(const CopyJob&) = delete;
  CopyJob& operator=(const CopyJob&) = delete;
  ~CopyJob() {
    int saved = errno;
    target_.Reset();
    source_.Reset();
    if (!work_.empty()) ops_.Unlink(work_.c_str());
    errno = saved;
  }

  // Only a regular file is copied, and opening it never waits (a FIFO).
  bool OpenSource(const std::string& path) {
    auto opened = OpenForReading(path, Links::kFollow, ops_);
    if (!opened) {
      errno = opened.error();
      return false;
    }
    source_ = std::move(*opened);
    return true;
  }

  // Creates a fresh work file in the target's directory.
  bool CreateWork(const std::string& target) {
    std::string dir = target.substr(0, target.find_last_of('/') + 1);
    std::string stem = dir + ".copy-" + std::to_string(::getpid()) + "-";
    for (int n = 0; n < kWorkNameTries; ++n) {
      std::string name = stem + std::to_string(n);
      target_ =
          OpenRetrying(ops_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (target_.valid()) {
        work_ = name;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Moves the whole source into the work file.
  Step CopyBlocks() {
    std::vector<char> block(kBlockSize);
    for (;;) {
      ssize_t got = ops_.Read(source_.get(), block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Broken();
      if (got == 0) return Step::kOk;
      if (Step s = WriteAll(block.data(), static_cast<size_t>(got)); s != Step::kOk) return s;
    }
  }

  // Closes both files; a full disk may show only at the target's close.
  Step CloseBoth() {
    if (!CloseOk(target_)) return IsDiskFull(errno) ? Step::kFull : Broken();
    if (!CloseOk(source_)) return Broken();
    return Step::kOk;
  }

  // The errno of the failure that ends the door.
  int BrokenErrno() const { return broken_; }

  // Puts the finished work file in the target's place; 0 or a DOS error.
  uint16_t Commit(const std::string& target) {
    if (ops_.Rename(work_.c_str(), target.c_str()) != 0) {
      return static_cast<uint16_t>(DosErrorFromErrno(errno));
    }
    work_.clear();
    return 0;
  }

 private:
  // A write may take part of a block (a signal, the last room on the disk);
  // the rest is offered again, and only a write that takes nothing, or
  // reports a full disk, counts as short.
  Step WriteAll(const char* data, size_t n) {
    while (n > 0) {
      ssize_t put = ops_.Write(target_.get(), data, n);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && IsDiskFull(errno)) return Step::kFull;
      if (put < 0) return Broken();
      if (put == 0) return Step::kFull;
      data += put;
      n -= static_cast<size_t>(put);
    }
    return Step::kOk;
  }

  Step Broken() {
    broken_ = errno;
    return Step::kBroken;
  }

  FileOps& ops_;
  UniqueFd source_;
  UniqueFd target_;
  std::string work_;  // the work file's name while it exists
  int broken_ = 0;
};

}  // namespace

CopyResult CopyFile(std::string_view source, std::string_view target, FileOps& ops) {
  std::string from(source);
  std::string to(target);
  CopyJob job(ops);
  if (!job.OpenSource(from)) return {static_cast<uint16_t>(DosErrorFromErrno(errno))};
  if (!job.CreateWork(to)) return {static_cast<uint16_t>(DosErrorFromErrno(errno))};
  Step step = job.CopyBlocks();
  if (step == Step::kOk) step = job.CloseBoth();
  if (step == Step::kFull) return {kShortWrite};
  if (step == Step::kBroken)
    return {static_cast<uint16_t>(DosErrorFromErrno(job.BrokenErrno())), true};
  return {job.Commit(to)};
}

}  // namespace tarnell
