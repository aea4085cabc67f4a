// A scratch directory for one test: made with mkdtemp under $TMPDIR (or
// /tmp) and removed with everything in it when the object goes away. The
// helpers take names relative to the directory and make missing parent
// folders, so a test can lay out a small tree in a few lines.
#pragma once

#include <string>
#include <string_view>

namespace qtest {

class TempDir {
 public:
  TempDir();  // aborts the test program when no directory can be made
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, absolute, without a trailing "/".
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Path(std::string_view name) const;

  // Writes the bytes as they stand (no line-end conversion); returns the
  // file's full path. Fails the current test when the file cannot be written.
  std::string Write(std::string_view name, std::string_view bytes) const;
  // The file's bytes, or an empty string (and a test failure) when it cannot
  // be read.
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;

 private:
  std::string path_;
};

// A file's bytes as they stand, or an empty string when it cannot be read
// (the comparison that follows then shows it).
std::string ReadWholeFile(const std::string& path);

}  // namespace qtest
