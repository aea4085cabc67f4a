// The senders' files on disk: what opens, what is refused and with which
// code, and reads at an offset over the descriptor.
#include "serial/file_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

TEST(DiskFilesTest, ARegularFileReadsAtAnyOffset) {
  qtest::TempDir dir;
  std::string path = dir.Write("LEDG0101.ZIP", "0123456789");
  struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
  auto opened = DiskFiles().Open(path);
  ASSERT_TRUE(opened);
  auto& file = *opened;
  EXPECT_EQ(file->Name(), path);
  EXPECT_EQ(file->Size(), 10);
  EXPECT_EQ(file->ModifiedTime(), 1700000000);
  uint8_t buf[16];
  ASSERT_EQ(file->ReadAt(6, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "6789");
  ASSERT_EQ(file->ReadAt(2, buf, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "234");
  EXPECT_EQ(file->ReadAt(10, buf, sizeof buf), 0);
  EXPECT_EQ(file->ReadAt(99, buf, sizeof buf), 0);
}

TEST(DiskFilesTest, WhatIsNoPlainFileIsRefusedWithTheRightCode) {
  qtest::TempDir dir;
  std::string target = dir.Write("real.zip", "data");
  ASSERT_EQ(symlink(target.c_str(), dir.Path("link.zip").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.Path("pipe.zip").c_str(), 0600), 0);  // an open would wait for a writer
  ASSERT_EQ(mkdir(dir.Path("folder.zip").c_str(), 0700), 0);
  struct Case {
    const char* name;
    KitCode want;
  } cases[] = {
      {"missing.zip", KitCode::kFileNotFound},        {"missing/inner.zip", KitCode::kFileNotFound},
      {"real.zip/inner.zip", KitCode::kFileNotFound},  // ENOTDIR
      {"link.zip", KitCode::kFileReadError},           // a link at the name is not followed
      {"pipe.zip", KitCode::kFileReadError},          {"folder.zip", KitCode::kFileReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = DiskFiles().Open(dir.Path(c.name));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.want);
  }
}

}  // namespace
}  // namespace tarnell
