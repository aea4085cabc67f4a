// CopyFile against real files, with a FileOps that passes calls through to
// the real ones but can fill the disk, interrupt calls and fail them.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

using qtest::TempDir;

class ScriptedOps final : public FileOps {
 public:
  // Every open, read and write is first answered with EINTR once.
  bool interrupt = false;
  // A write takes at most this many bytes (as a signal can cut one short).
  size_t writePiece = SIZE_MAX;
  // Bytes the disk has room for; past that, writes stop with ENOSPC.
  size_t diskRoom = SIZE_MAX;
  // The read that fails with readError (1 = the first), 0 for none.
  int failingRead = 0;
  int readError = EIO;
  // errno for the close of the written file, 0 for success; EINTR closes it.
  int targetCloseError = 0;

  size_t largestRead = 0;

  int Open(const char* path, int flags, mode_t mode) override {
    if (Interrupted()) return -1;
    int fd = real_.Open(path, flags, mode);
    if (fd >= 0 && (flags & O_ACCMODE) == O_WRONLY) target_ = fd;
    return fd;
  }
  ssize_t Read(int fd, void* buf, size_t n) override {
    if (Interrupted()) return -1;
    largestRead = std::max(largestRead, n);
    if (++reads_ == failingRead) {
      errno = readError;
      return -1;
    }
    return real_.Read(fd, buf, n);
  }
  ssize_t Write(int fd, const void* buf, size_t n) override {
    if (Interrupted()) return -1;
    if (fd == target_) {
      n = std::min({n, writePiece, diskRoom - written_});
      if (n == 0) {
        errno = ENOSPC;
        return -1;
      }
    }
    ssize_t put = real_.Write(fd, buf, n);
    if (put > 0 && fd == target_) written_ += static_cast<size_t>(put);
    return put;
  }
  int Close(int fd) override {
    int rc = real_.Close(fd);
    if (fd == target_ && targetCloseError != 0) {
      errno = targetCloseError;
      return -1;
    }
    return rc;
  }

 private:
  bool Interrupted() {
    if (!interrupt) return false;
    pending_ = !pending_;
    if (pending_) errno = EINTR;
    return pending_;
  }

  FileOps& real_ = RealFileOps();
  int target_ = -1;
  int reads_ = 0;
  size_t written_ = 0;
  bool pending_ = false;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

class CopyFileTest : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return dir_.Path(name); }
  // What the directory holds, sorted: no work file may be left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
  const std::string data_ = Pattern(200000);  // several blocks and a part
};

TEST_F(CopyFileTest, CopiesEveryByteInBlocksOfAtMost65535) {
  dir_.Write("src", data_);
  ScriptedOps ops;
  EXPECT_EQ(CopyFile(P("src"), P("dst"), ops).dosError, 0);
  EXPECT_EQ(dir_.Read("dst"), data_);
  EXPECT_EQ(ops.largestRead, 65535u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"dst", "src"}));
}

TEST_F(CopyFileTest, ReplacesAnExistingTargetAndCopiesEmptyFiles) {
  dir_.Write("src", "new");
  dir_.Write("dst", "an older and longer file");
  EXPECT_EQ(CopyFile(P("src"), P("dst")).dosError, 0);
  EXPECT_EQ(dir_.Read("dst"), "new");
  dir_.Write("empty", "");
  EXPECT_EQ(CopyFile(P("empty"), P("dst")).dosError, 0);
  EXPECT_EQ(dir_.Read("dst"), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dst", "empty", "src"}));
}

TEST_F(CopyFileTest, CopyingAFileOntoItselfKeepsIt) {
  dir_.Write("src", data_);
  EXPECT_EQ(CopyFile(P("src"), P("src")).dosError, 0);
  EXPECT_EQ(dir_.Read("src"), data_);
  EXPECT_EQ(Names(), std::vector<std::string>{"src"});
}

TEST_F(CopyFileTest, OpenAndCreateFailuresAreResultsAndCreateNothing) {
  EXPECT_EQ(CopyFile(P("missing"), P("dst")).dosError, 2);
  EXPECT_TRUE(Names().empty());
  dir_.Write("src", "x");
  EXPECT_EQ(CopyFile(P("src"), P("nodir/dst")).dosError, 2);
  EXPECT_EQ(CopyFile(P("src/dst"), P("dst")).dosError, 3);  // a file where a directory should be
  std::filesystem::create_directory(P("adir"));
  EXPECT_EQ(CopyFile(P("src"), P("adir")).dosError, 5);  // a directory cannot be replaced by a file
  EXPECT_EQ(Names(), (std::vector<std::string>{"adir", "src"}));
}

TEST_F(CopyFileTest, FullDiskGives7AndLeavesNoTarget) {
  dir_.Write("src", data_);
  for (size_t room : {size_t{0}, size_t{1000}, size_t{65535}, size_t{150000}, data_.size() - 1}) {
    ScriptedOps ops;
    ops.diskRoom = room;
    EXPECT_EQ(CopyFile(P("src"), P("dst"), ops).dosError, 7) << room;
    EXPECT_EQ(Names(), std::vector<std::string>{"src"}) << room;
  }
}

TEST_F(CopyFileTest, FullDiskKeepsAnEarlierTargetAsItWas) {
  dir_.Write("src", data_);
  dir_.Write("dst", "yesterday's issue");
  ScriptedOps ops;
  ops.diskRoom = 70000;
  EXPECT_EQ(CopyFile(P("src"), P("dst"), ops).dosError, 7);
  EXPECT_EQ(dir_.Read("dst"), "yesterday's issue");
  EXPECT_EQ(Names(), (std::vector<std::string>{"dst", "src"}));
}

TEST_F(CopyFileTest, InterruptedAndPartialCallsAreCarriedOn) {
  dir_.Write("src", data_);
  ScriptedOps ops;
  ops.interrupt = true;
  ops.writePiece = 4000;
  ops.targetCloseError = EINTR;  // the file is closed all the same
  EXPECT_EQ(CopyFile(P("src"), P("dst"), ops).dosError, 0);
  EXPECT_EQ(dir_.Read("dst"), data_);
  EXPECT_EQ(Names(), (std::vector<std::string>{"dst", "src"}));
}

TEST_F(CopyFileTest, ReadFailureEndsTheDoorWithTheErrorAndLeavesNoTarget) {
  dir_.Write("src", data_);
  for (int failing : {1, 3}) {
    ScriptedOps ops;
    ops.failingRead = failing;
    CopyResult r = CopyFile(P("src"), P("dst"), ops);
    EXPECT_TRUE(r.endsDoor) << "the copy went on after read " << failing << " failed";
    EXPECT_EQ(r.dosError, 31);
    EXPECT_EQ(Names(), std::vector<std::string>{"src"});
  }
}

TEST_F(CopyFileTest, TargetCloseFailures) {
  dir_.Write("src", data_);
  ScriptedOps full;
  full.targetCloseError = EDQUOT;  // a quota noticed only at close
  EXPECT_EQ(CopyFile(P("src"), P("dst"), full).dosError, 7);
  EXPECT_EQ(Names(), std::vector<std::string>{"src"});

  ScriptedOps broken;
  broken.targetCloseError = EIO;
  CopyResult r = CopyFile(P("src"), P("dst"), broken);
  EXPECT_TRUE(r.endsDoor) << "a failed close was taken for success";
  EXPECT_EQ(r.dosError, 31);
  EXPECT_EQ(Names(), std::vector<std::string>{"src"});
}

}  // namespace
}  // namespace tarnell
