/*
 * Opens regular files for the senders and reads them at given offsets. DiskFiles() gives out a
 * shelf whose Open() checks the file and wraps its descriptor in a source. ReadAhead sits on top
 * of any such source: Read() serves bytes from its buffer, and Fill() loads the next piece once
 * the buffer is used up.
 */
#include "serial/file_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/files.h"
#include "support/unique_fd.h"

namespace tarnell {
namespace {

// A file on disk over its descriptor, closed with the source.
class DiskFile final : public FileSource {
 public:
  DiskFile(std::string name, UniqueFd fd, const struct stat& st)
      : name_(std::move(name)), fd_(std::move(fd)), size_(st.st_size), mtime_(st.st_mtime) {}

  const std::string& Name() const override { return name_; }
  int64_t Size() const override { return size_; }
  int64_t ModifiedTime() const override { return mtime_; }
  ptrdiff_t ReadAt(int64_t offset, uint8_t* dst, size_t max) override {
    for (;;) {
      ssize_t r = pread(fd_.get(), dst, max, static_cast<off_t>(offset));
      if (r >= 0 || errno != EINTR) return r;
    }
  }

 private:
  std::string name_;
  UniqueFd fd_;
  int64_t size_;
  int64_t mtime_;
};

class Disk final : public FileShelf {
 public:
  Result<std::unique_ptr<FileSource>, KitCode> Open(const std::string& path) override {
    auto opened = OpenForReading(path, Links::kRefuse);
    if (!opened) return Failed(KitCodeFromOpenErrno(opened.error()));
    UniqueFd fd = std::move(*opened);
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that is read later.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Failed(KitCode::kFileReadError);
    return std::unique_ptr<FileSource>(std::make_unique<DiskFile>(path, std::move(fd), st));
  }
};

}  // namespace

ReadAhead::ReadAhead(FileSource& file) : file_(file), buf_(std::make_unique<uint8_t[]>(kSize)) {}

void ReadAhead::Seek(int64_t position) {
  next_ = position;
  pos_ = len_ = 0;
}

bool ReadAhead::Read(uint8_t* dst, size_t max, size_t& n) {
  // At the end of the file Fill() succeeds with nothing, so n becomes 0. With max 1000, a full
  // 65536-byte piece gives 65 blocks of 1000, then one of 536.
  if (pos_ == len_ && !Fill()) return false;
  n = std::min(max, len_ - pos_);
  std::memcpy(dst, buf_.get() + pos_, n);
  pos_ += n;
  return true;
}

bool ReadAhead::Fill() {
  // Emptied before the read, so after a failure the buffer holds nothing and next_ is unmoved: the
  // next Read() tries the same offset again.
  pos_ = len_ = 0;
  ptrdiff_t r = file_.ReadAt(next_, buf_.get(), kSize);
  if (r < 0) return false;
  len_ = static_cast<size_t>(r);
  next_ += r;
  return true;
}

FileShelf& DiskFiles() {
  // Holds nothing: every open is its own.
  static Disk disk;
  return disk;
}

}  // namespace tarnell
