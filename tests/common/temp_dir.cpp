/*
 * Owns a directory on disk through one string, path_: the constructor fills it, a move hands it
 * on, and an empty path_ means there is nothing to delete. Write and Read build their paths with
 * Path and report trouble as a failure of the running test, while a directory that cannot be made
 * ends the program. Errors from deleting are ignored.
 */
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace qtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      (base && *base ? std::string(base) : std::string("/tmp")) + "/quillan-test.XXXXXX";
  // mkdtemp replaces the six X's inside pattern itself, so pattern names the real directory
  // afterwards.
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  // Absolute and without symbolic links, so paths compare equal to what a
  // child reports from getcwd().
  std::error_code ec;
  fs::path canonical = fs::canonical(pattern, ec);
  path_ = ec ? pattern : canonical.string();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The source is left with an empty path_, so its destructor does not delete the directory this
// object now owns.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

std::string TempDir::Path(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::string full = Path(name);
  std::error_code ec;
  fs::create_directories(fs::path(full).parent_path(), ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so a write that fails only at that point is still caught by the
  // test below.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << full;
  return full;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempDir::Read(std::string_view name) const {
  std::string full = Path(name);
  std::ifstream in(full, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << full;
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(std::string_view name) const {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(Path(name), ec));
}

}  // namespace qtest
