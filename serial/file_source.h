// What the protocol senders read the files they send through. A sender is
// given a FileShelf; each name its hooks hand it is opened there as a
// FileSource, which says the file's size and time and reads at an offset.
// The senders keep no descriptor and make no file system call of their own,
// so their tests hand them files held in memory (serial/memory_files.h),
// and the door hands them DiskFiles().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/kit_status.h"
#include "support/result.h"

namespace tarnell {

// One open file. A file that grows or shrinks while it is sent is read as
// it stands at each read; Size() is what it was when opened.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // The path it was opened by, as the hook named it.
  virtual const std::string& Name() const = 0;
  virtual int64_t Size() const = 0;
  // Last modified, in seconds since the epoch.
  virtual int64_t ModifiedTime() const = 0;
  // Copies up to `max` bytes from `offset` on into `dst`: how many, 0 at
  // the end of the file, or -1 when the read failed.
  virtual ptrdiff_t ReadAt(int64_t offset, uint8_t* dst, size_t max) = 0;
};

// Where the senders open the files their hooks name.
class FileShelf {
 public:
  virtual ~FileShelf() = default;
  // The file at `path`, or why not: kFileNotFound when nothing is there,
  // kFileReadError when it is no regular file or cannot be read.
  virtual Result<std::unique_ptr<FileSource>, KitCode> Open(const std::string& path) = 0;
};

// Reads a FileSource from a position on in large pieces and hands them out
// a block at a time, so that a sender makes one read of the file for many
// blocks. AtEnd() looks ahead, so that a sender knows its last block.
class ReadAhead {
 public:
  explicit ReadAhead(FileSource& file);
  // The next Read() starts at `position`.
  void Seek(int64_t position);
  // Copies up to `max` bytes (fewer where a piece ends); n is 0 at the end
  // of the file. False when the file could not be read.
  bool Read(uint8_t* dst, size_t max, size_t& n);
  // Nothing follows what has been read. A read error answers false here and
  // is reported by the next Read().
  bool AtEnd() { return pos_ == len_ && Fill() && len_ == 0; }

 private:
  bool Fill();
  static constexpr size_t kSize = 65536;
  FileSource& file_;
  std::unique_ptr<uint8_t[]> buf_;
  int64_t next_ = 0;  // the file offset after what the buffer holds
  size_t pos_ = 0, len_ = 0;
};

// The machine's files: a regular file opened read-only, never through a
// symbolic link at its name, without waiting (a FIFO or a device is
// refused), and read with pread.
FileShelf& DiskFiles();

}  // namespace tarnell
