// Files held in memory for the senders' tests and fuzz targets: a name maps
// to its bytes; a read at or past `failAt` fails, as a disk error would.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "serial/file_source.h"

namespace tarnell {

class MemoryFiles final : public FileShelf {
 public:
  struct Entry {
    std::string bytes;
    int64_t mtime = 0;
    int64_t failAt = -1;  // reads reaching this offset fail (-1: never)
    bool regular = true;  // false: the name is there but no regular file
  };

  // Puts a file on the shelf and returns its name.
  const std::string& Add(const std::string& name, std::string bytes, int64_t mtime = 0) {
    files[name] = Entry{std::move(bytes), mtime};
    return files.find(name)->first;
  }

  Result<std::unique_ptr<FileSource>, KitCode> Open(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return Failed(KitCode::kFileNotFound);
    if (!it->second.regular) return Failed(KitCode::kFileReadError);
    ++opens;
    return std::unique_ptr<FileSource>(std::make_unique<Source>(it->first, it->second));
  }

  std::map<std::string, Entry> files;
  int opens = 0;

 private:
  // Reads the entry as it stands, so a test may change a file mid-send.
  class Source final : public FileSource {
   public:
    Source(const std::string& name, const Entry& e)
        : name_(name), entry_(e), size_(static_cast<int64_t>(e.bytes.size())) {}
    const std::string& Name() const override { return name_; }
    int64_t Size() const override { return size_; }
    int64_t ModifiedTime() const override { return entry_.mtime; }
    ptrdiff_t ReadAt(int64_t offset, uint8_t* dst, size_t max) override {
      const auto size = static_cast<int64_t>(entry_.bytes.size());
      if (offset < 0) return -1;
      int64_t n = std::min<int64_t>(static_cast<int64_t>(max), std::max<int64_t>(0, size - offset));
      if (entry_.failAt >= 0 && n > 0 && offset + n > entry_.failAt) return -1;
      if (n > 0) std::memcpy(dst, entry_.bytes.data() + offset, static_cast<size_t>(n));
      return static_cast<ptrdiff_t>(n);
    }

   private:
    std::string name_;
    const Entry& entry_;
    int64_t size_;
  };
};

}  // namespace tarnell
