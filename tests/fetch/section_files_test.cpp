// Replacing a section file: the new one whole in its place, the old one's
// permissions kept; on a full disk the old file byte for byte and nothing
// left behind; a killed run's private directory removed by the next run.
#include "fetch/section_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/common/temp_dir.h"

namespace {

// Names that start with a dot are kept, so a scratch directory left behind would show up. The list
// is sorted because readdir promises no order. A directory that cannot be opened gives an empty
// list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A disk that fills after `room` bytes.
class FullDisk final : public tarnell::FileOps {
 public:
  explicit FullDisk(size_t room) : room_(room) {}
  // Takes what still fits and reports a short count, as write() may; only a call that finds no
  // room at all fails with ENOSPC. With room for 3 bytes, the first call writes 3 and the next one
  // fails.
  ssize_t Write(int fd, const void* buf, size_t n) override {
    if (room_ == 0) {
      errno = ENOSPC;
      return -1;
    }
    n = std::min(n, room_);
    room_ -= n;
    return tarnell::FileOps::Write(fd, buf, n);
  }

 private:
  // Bytes left on the disk, counted down over all writes made through this object.
  size_t room_;
};

TEST(IssueScratch, ReplacesWholeAndKeepsPermissions) {
  qtest::TempDir door;
  std::string target = door.Write("NEWS.LGR", "old\r\n");
  chmod(target.c_str(), 0640);
  // The slash matters, as file names are appended to this string directly.
  std::string dir = door.path() + "/";
  {
    // Lives in its own block, so that the scratch directory is gone again before the entries are
    // listed below.
    auto made = quillan::IssueScratch::Make(dir);
    ASSERT_TRUE(made) << made.error();
    auto& scratch = *made;
    struct stat st {};
    ASSERT_EQ(stat(scratch->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(scratch->Replace(target, "new\r\n"));
    EXPECT_TRUE(scratch->Replace(dir + "SPORTS.LGR", "fresh\r\n"));  // none there before
    // Read while the scratch object still exists: the new file is in place once Replace returns,
    // not only when the scratch is destroyed.
    EXPECT_EQ(door.Read("NEWS.LGR"), "new\r\n");
  }
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(door.Read("SPORTS.LGR"), "fresh\r\n");
  EXPECT_EQ(Entries(door.path()), (std::vector<std::string>{"NEWS.LGR", "SPORTS.LGR"}));
}

// Run as root (from root's crontab), a section keeps the BBS user's owner
// and group, and a new file takes the door directory's.
TEST(IssueScratch, AsRootKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  qtest::TempDir door;
  std::string target = door.Write("NEWS.LGR", "old\r\n");
  // The file and the directory get different owners and groups, so the checks below can tell which
  // of the two each result was taken from.
  ASSERT_EQ(chown(target.c_str(), 4321, 8765), 0);
  chmod(target.c_str(), 0640);
  ASSERT_EQ(chown(door.path().c_str(), 4322, 8766), 0);
  {
    auto made = quillan::IssueScratch::Make(door.path() + "/");
    ASSERT_TRUE(made) << made.error();
    auto& scratch = *made;
    EXPECT_TRUE(scratch->Replace(target, "new\r\n"));
    EXPECT_TRUE(scratch->Replace(door.path() + "/SPORTS.LGR", "fresh\r\n"));
  }
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(stat((door.path() + "/SPORTS.LGR").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4322u);
  EXPECT_EQ(st.st_gid, 8766u);
  EXPECT_EQ(door.Read("NEWS.LGR"), "new\r\n");
}

TEST(IssueScratch, AFullDiskLeavesTheOldFileAndNothingElse) {
  // No room at all, room for a few bytes, and room for half of the 8192 bytes written below: the
  // failure comes at the first write or after part of the file is out.
  for (size_t room : {size_t{0}, size_t{3}, size_t{4096}}) {
    qtest::TempDir door;
    door.Write("NEWS.LGR", "the old section\r\n");
    // Declared outside the block, so it outlives the scratch object that writes through it.
    FullDisk disk(room);
    {
      auto made = quillan::IssueScratch::Make(door.path() + "/", disk);
      ASSERT_TRUE(made) << made.error();
      auto& scratch = *made;
      auto replaced = scratch->Replace(door.Path("NEWS.LGR"), std::string(8192, 'x'));
      ASSERT_FALSE(replaced) << room;
      // The tail is the system's own text for ENOSPC, the errno that FullDisk sets, so the cause
      // has to survive any cleanup done before the message is made.
      EXPECT_EQ(replaced.error(), "cannot write: No space left on device") << room;
    }
    EXPECT_EQ(door.Read("NEWS.LGR"), "the old section\r\n") << room;
    EXPECT_EQ(Entries(door.path()), std::vector<std::string>{"NEWS.LGR"}) << room;
  }
}

// Both the name and the kind count: the two directories with the prefix go along with the files in
// them, while a plain file with the same prefix and an ordinary section file stay.
TEST(RemoveLeftScratch, RemovesOnlyPrivateDirectoriesOfKilledRuns) {
  qtest::TempDir door;
  door.Write(".quillan-fetch-abc123/NEWS.LGR", "half");
  door.Write(".quillan-fetch-old/SPORTS.LGR", "half");
  door.Write(".quillan-fetch-file", "a file of that name is no scratch directory");
  door.Write("NEWS.LGR", "kept");
  quillan::RemoveLeftScratch(door.path() + "/");
  EXPECT_EQ(Entries(door.path()), (std::vector<std::string>{".quillan-fetch-file", "NEWS.LGR"}));
}

}  // namespace
