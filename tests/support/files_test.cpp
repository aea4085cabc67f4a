// File tests, name cleaning, directory entry and case-blind lookup, on real
// temporary directories.
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

namespace fs = std::filesystem;
using qtest::TempDir;

// Tests here change the current directory; each one starts and ends where
// the test program was started.
class InTempDir : public ::testing::Test {
 protected:
  void TearDown() override { fs::current_path(start_); }
  std::string Cwd() const { return fs::current_path().string(); }
  // The temp directory with a trailing "/", as the door's paths are written.
  std::string Dir() const { return dir_.path() + "/"; }
  // A directory inside it as getcwd spells it.
  std::string Real(const std::string& sub = "") const {
    return sub.empty() ? dir_.path() : dir_.Path(sub);
  }

  fs::path start_ = fs::current_path();
  TempDir dir_;
};

TEST(FileNameOf, IsThePartAfterTheLastSlash) {
  EXPECT_EQ(FileNameOf("/bbs/node1/LEDG1221.ZIP"), "LEDG1221.ZIP");
  EXPECT_EQ(FileNameOf("LEDG1221.ZIP"), "LEDG1221.ZIP");
  EXPECT_EQ(FileNameOf("dir/"), "");
  EXPECT_EQ(FileNameOf(""), "");
}

TEST_F(InTempDir, FileExistsOnlyForFilesThatOpen) {
  dir_.Write("there.txt", "x");
  dir_.Write("empty.txt", "");
  EXPECT_TRUE(FileExists(Dir() + "there.txt"));
  EXPECT_TRUE(FileExists(Dir() + "empty.txt"));
  EXPECT_FALSE(FileExists(Dir() + "missing.txt"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(Dir()));  // a directory is not a file
  // An empty name must not mean the current directory or anything in it.
  fs::current_path(Dir());
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(FileExists("there.txt"));
}

// Counts the closes that reach the kernel.
class CountingOps final : public FileOps {
 public:
  int Close(int fd) override {
    ++closes;
    return FileOps::Close(fd);
  }
  int closes = 0;
};

TEST_F(InTempDir, UniqueFdClosesOnceWhereverItWasMoved) {
  dir_.Write("f", "x");
  CountingOps ops;
  {
    UniqueFd a(ops.Open(dir_.Path("f").c_str(), O_RDONLY, 0), ops);
    ASSERT_TRUE(a);
    int fd = a.get();
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), fd);
    UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), fd);
    EXPECT_EQ(ops.closes, 0);
    UniqueFd other(ops.Open(dir_.Path("f").c_str(), O_RDONLY, 0), ops);
    other = std::move(c);  // the descriptor it held is closed first
    EXPECT_EQ(ops.closes, 1);
    EXPECT_EQ(other.Close(), 0);
    EXPECT_EQ(ops.closes, 2);
    EXPECT_FALSE(other);
  }
  EXPECT_EQ(ops.closes, 2);  // nothing closed twice at the end of the scope
}

TEST_F(InTempDir, OpenForReadingTakesOnlyRegularFilesAndNeverWaits) {
  dir_.Write("file", "bytes");
  fs::create_directory(Dir() + "dir");
  ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0600), 0);  // no writer: a plain open would wait
  fs::create_symlink(dir_.Path("file"), dir_.Path("link"));
  fs::create_symlink(dir_.Path("fifo"), dir_.Path("fifo-link"));
  struct Case {
    const char* name;
    Links links;
    int err;  // 0: opens
  };
  const Case cases[] = {
      {"file", Links::kFollow, 0},           {"file", Links::kRefuse, 0},
      {"link", Links::kFollow, 0},           {"link", Links::kRefuse, ELOOP},
      {"fifo", Links::kFollow, EACCES},      {"fifo-link", Links::kFollow, EACCES},
      {"dir", Links::kFollow, EACCES},       {"missing", Links::kFollow, ENOENT},
      {"/dev/null", Links::kFollow, EACCES},
  };
  for (const Case& c : cases) {
    std::string path = c.name[0] == '/' ? c.name : dir_.Path(c.name);
    auto opened = OpenForReading(path, c.links);
    EXPECT_EQ(opened.has_value(), c.err == 0) << c.name;
    if (!opened) {
      EXPECT_EQ(opened.error(), c.err) << c.name;
      continue;
    }
    UniqueFd fd = std::move(*opened);
    // It reads as any descriptor does: the open's O_NONBLOCK is gone.
    EXPECT_EQ(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << c.name;
    char buf[8];
    EXPECT_EQ(read(fd.get(), buf, sizeof buf), 5) << c.name;
  }
  EXPECT_TRUE(FileExists(dir_.Path("link")));
  EXPECT_FALSE(FileExists(dir_.Path("fifo")));
}

TEST_F(InTempDir, EraseFileRemovesAndIgnoresErrors) {
  dir_.Write("gone.txt", "x");
  EraseFile(Dir() + "gone.txt");
  EXPECT_FALSE(fs::exists(Dir() + "gone.txt"));
  EraseFile(Dir() + "gone.txt");
  EraseFile("");
  fs::create_directory(Dir() + "sub");
  EraseFile(Dir() + "sub");
  EXPECT_TRUE(fs::is_directory(Dir() + "sub"));
  // A link goes, never what it points to.
  dir_.Write("target", "kept");
  fs::create_symlink(dir_.Path("target"), dir_.Path("link"));
  EraseFile(dir_.Path("link"));
  EXPECT_FALSE(fs::is_symlink(dir_.Path("link")));
  EXPECT_EQ(dir_.Read("target"), "kept");
}

TEST_F(InTempDir, EnterDirectoryWithoutCreateOnlyMoves) {
  fs::create_directories(Dir() + "a/b");
  EnterDirectory(Dir() + "a/b", false);
  EXPECT_EQ(Cwd(), Real("a/b"));
  EnterDirectory(Dir() + "a/", false);  // a trailing slash is dropped
  EXPECT_EQ(Cwd(), Real("a"));
  EnterDirectory(Dir() + "missing/x", false);
  EXPECT_EQ(Cwd(), Real("a"));
  EXPECT_FALSE(fs::exists(Dir() + "missing"));
  EnterDirectory("/", false);
  EXPECT_EQ(Cwd(), "/");
}

TEST_F(InTempDir, EnterDirectoryCreatesMissingParents) {
  EnterDirectory(Dir() + "x/y/z/", true);
  EXPECT_EQ(Cwd(), Real("x/y/z"));
  // An existing part of the path is entered as it is.
  EnterDirectory(Dir() + "x/y/w", true);
  EXPECT_EQ(Cwd(), Real("x/y/w"));
  // Every character Linux allows in a name is taken as it stands.
  EnterDirectory(Dir() + "q*r,s;t[u]+v w", true);
  EXPECT_EQ(Cwd(), Real("q*r,s;t[u]+v w"));
}

TEST_F(InTempDir, EnterDirectoryCreatesARelativePathWhereTheCallerStands) {
  fs::current_path(Dir());
  EnterDirectory("r/s/t", true);
  EXPECT_EQ(Cwd(), Real("r/s/t"));
  EXPECT_FALSE(fs::exists(Dir() + "r/r"));
}

TEST_F(InTempDir, EnterDirectoryGivesUpQuietlyWhenAFileIsInTheWay) {
  dir_.Write("plain", "x");
  fs::current_path(Dir());
  EnterDirectory(Dir() + "plain/sub", true);
  EXPECT_EQ(Cwd(), Real());
  EXPECT_EQ(dir_.Read("plain"), "x");
}

TEST_F(InTempDir, FindFileMatchesWithoutRegardToCase) {
  const std::string d = Dir();
  dir_.Write("door.sys", "1");
  EXPECT_EQ(FindFile(d, "DOOR.SYS"), d + "door.sys");
  EXPECT_EQ(FindFile(d, "door.sys"), d + "door.sys");
  EXPECT_EQ(FindFile(d, "Door.Sys"), d + "door.sys");
  // Not there at all: the name as asked for.
  EXPECT_EQ(FindFile(d, "QUILLAN.CFG"), d + "QUILLAN.CFG");
  EXPECT_EQ(FindFile(d, "DOOR.SY"), d + "DOOR.SY");
  EXPECT_EQ(FindFile(d + "nodir/", "DOOR.SYS"), d + "nodir/DOOR.SYS");
}

TEST_F(InTempDir, FindFilePrefersTheExactNameThenTheLowestMatch) {
  const std::string d = Dir();
  dir_.Write("door.sys", "1");
  dir_.Write("DOOR.SYS", "2");
  dir_.Write("Door.Sys", "3");
  EXPECT_EQ(FindFile(d, "door.sys"), d + "door.sys");
  EXPECT_EQ(FindFile(d, "DOOR.SYS"), d + "DOOR.SYS");
  EXPECT_EQ(FindFile(d, "dOOR.sYS"), d + "DOOR.SYS");
}

TEST_F(InTempDir, FindFileInTheCurrentDirectory) {
  dir_.Write("Quillan.Cfg", "1");
  fs::current_path(Dir());
  EXPECT_EQ(FindFile("", "QUILLAN.CFG"), "Quillan.Cfg");
  EXPECT_EQ(FindFile("", "QUILLAN.HLP"), "QUILLAN.HLP");
}

TEST_F(InTempDir, CurrentDirectoryEndsInASlash) {
  fs::current_path(Dir());
  EXPECT_EQ(CurrentDirectory(), Real() + "/");
  fs::current_path("/");
  EXPECT_EQ(CurrentDirectory(), "/");
}

}  // namespace
}  // namespace tarnell
