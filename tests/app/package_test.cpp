// The door as a sysop installs it: `cmake --install` lays the files out
// under a prefix, and the Debian package that cpack makes from this build,
// unpacked into a scratch root with dpkg-deb, holds the same files, depends
// on nothing for building, and its quillan answers --version and takes a
// LOCAL call on a copy of the sample issue it carries.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/pty_caller.h"
#include "tests/common/run_program.h"
#include "tests/common/temp_dir.h"

namespace {

using qtest::ExitStatus;
using qtest::RunProgram;

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const std::vector<std::string> kInstalled = {
    "bin/quillan",
    "bin/tarnell-send",
    "libexec/quillan/quillan-fetch",
    "share/man/man1/quillan.1",
    "share/man/man1/tarnell-send.1",
    "share/doc/quillan/sysop.md",
    "share/doc/quillan/sample/issue/ADVERTIS.LGR",
    "share/doc/quillan/sample/issue/QUILLAN.SCR",
    "share/doc/quillan/sample/node1/DOOR.SYS",
};

TEST(Install, PutsProgramsManPagesGuideAndSample) {
  qtest::TempDir prefix;
  auto r = RunProgram({"cmake", "--install", QUILLAN_BUILD_DIR, "--prefix", prefix.path()}, "", {},
                      60000);
  ASSERT_EQ(r.status, (ExitStatus{0, 0})) << r.out << r.err;
  for (const std::string& f : kInstalled) EXPECT_TRUE(IsFile(prefix.Path(f))) << f;
  // The manual pages are well-formed man format.
  for (const char* page : {"quillan.1", "tarnell-send.1"}) {
    auto man = RunProgram({"groff", "-man", "-Tutf8", "-ww", "-z",
                           prefix.Path(std::string("share/man/man1/") + page)});
    EXPECT_EQ(man.status, (ExitStatus{0, 0})) << page;
    EXPECT_EQ(man.err, "") << page;
  }
}

std::string OnlyDeb(const std::string& dir) {
  std::string found;
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("quillan_", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".deb") == 0)
      found = dir + "/" + name;
  }
  closedir(d);
  return found;
}

TEST(DebianPackage, InstallsIntoAScratchRootAndRuns) {
#ifdef QUILLAN_SANITIZED
  GTEST_SKIP() << "SKIP: a sanitizer build is not packaged; the normal build's test packages it";
#endif
  qtest::TempDir work;
  auto pack = RunProgram({"cpack", "-G", "DEB", "-B", work.Path("pkg"), "--config",
                          QUILLAN_BUILD_DIR "/CPackConfig.cmake"},
                         QUILLAN_BUILD_DIR, {}, 180000);
  ASSERT_EQ(pack.status, (ExitStatus{0, 0})) << pack.out << pack.err;
  std::string deb = OnlyDeb(work.Path("pkg"));
  ASSERT_FALSE(deb.empty()) << pack.out;

  // What apt pulls in: zip and the ncurses library besides the C and C++
  // run-time, and nothing for building.
  auto depends = RunProgram({"dpkg-deb", "-f", deb, "Depends"});
  ASSERT_EQ(depends.status, (ExitStatus{0, 0})) << depends.err;
  EXPECT_NE(depends.out.find("zip"), std::string::npos) << depends.out;
  EXPECT_NE(depends.out.find("libncursesw6"), std::string::npos) << depends.out;
  // quillan fetch's libraries, and the certificates it checks HTTPS against.
  for (const char* needed : {"libcurl4", "libxml2", "libtomlplusplus3", "ca-certificates"})
    EXPECT_NE(depends.out.find(needed), std::string::npos) << needed << ": " << depends.out;
  for (const char* unwanted : {"-dev", "cmake", "g++", "gtest", "vterm"})
    EXPECT_EQ(depends.out.find(unwanted), std::string::npos) << unwanted << ": " << depends.out;

  std::string root = work.Path("root");
  auto unpack = RunProgram({"dpkg-deb", "-x", deb, root});
  ASSERT_EQ(unpack.status, (ExitStatus{0, 0})) << unpack.err;
  for (const std::string& f : kInstalled) EXPECT_TRUE(IsFile(root + "/usr/" + f)) << f;

  const std::string quillan = root + "/usr/bin/quillan";
  auto version = RunProgram({quillan, "--version"});
  EXPECT_EQ(version.status, (ExitStatus{0, 0}));
  EXPECT_EQ(version.out, "Quillan 1.00\n");
  // --help finds the guide beside the installed program.
  auto help = RunProgram({quillan, "--help"});
  EXPECT_NE(help.out.find(root + "/usr/share/doc/quillan/sysop.md"), std::string::npos) << help.out;

  // A door directory made from the package alone: its sample issue and a
  // link to its program.
  std::string door = work.Path("door");
  auto copy = RunProgram({"cp", "-r", root + "/usr/share/doc/quillan/sample/issue", door});
  ASSERT_EQ(copy.status, (ExitStatus{0, 0})) << copy.err;
  ASSERT_EQ(symlink(quillan.c_str(), (door + "/quillan").c_str()), 0);
  qtest::PtyCaller::Options options;
  options.program = door + "/quillan";
  options.args = {"LOCAL"};
  options.cwd = door;
  options.lineOnSecondPty = true;
  qtest::PtyCaller call(options);
  ASSERT_TRUE(call.WaitForLocal("C D Q", 10000)) << call.local().Dump();
  EXPECT_TRUE(call.local().Contains("Advertising")) << call.local().Dump();
  call.SendLocal("Q\r");
  auto exit = call.WaitExit(10000);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);

  // The installed quillan finds its quillan-fetch, which builds the issue
  // of a copy of the packaged sample from the feeds bundled with it.
  std::string sample = work.Path("sample");
  ASSERT_EQ(RunProgram({"cp", "-r", root + "/usr/share/doc/quillan/sample", sample}).status,
            (ExitStatus{0, 0}));
  auto fetch = RunProgram({quillan, "fetch", "--quiet", sample + "/issue"});
  EXPECT_EQ(fetch.status, (ExitStatus{0, 0})) << fetch.out << fetch.err;
  EXPECT_EQ(fetch.out + fetch.err, "");
}

}  // namespace
