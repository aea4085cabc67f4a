// Which drop file a call has: the order in a node directory, names in any
// case, DORINFOx.DEF's node letters, BBSDEV_DRP before the directory, and a
// named file read by the reader its name says.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "door/drop_file_lookup.h"
#include "door/fake_platform.h"
#include "support/files.h"
#include "tests/common/temp_dir.h"

namespace tarnell {
namespace {

// Checks how a drop file is chosen, from its name alone up to a full start of the door. KindOfName
// and DorInfoNode are tried on plain names, FindDropFileIn on directories filled for each case,
// and the StartUp fixture then runs LocateNodeDirectory and ReadDropFile to see whose name ends up
// in the call record. Each file written for a start carries its own caller, so the user name tells
// which file was read and by which reader. BBSDEV_DRP and the working directory belong to the
// whole process, so the fixture resets both.
TEST(DropFileLookup, KindsAndNodesByName) {
  struct Case {
    const char* name;
    DropFileKind kind;
    int node;
  };
  const Case cases[] = {
      {"DOOR.SYS", DropFileKind::kDoorSys, 0},
      {"door32.sys", DropFileKind::kDoor32Sys, 0},
      {"BbsDev.Drp", DropFileKind::kBbsDev, 0},
      {"chain.txt", DropFileKind::kChainTxt, 0},
      {"DORINFO1.DEF", DropFileKind::kDorInfo, 1},
      {"dorinfo9.def", DropFileKind::kDorInfo, 9},
      {"DORINFO0.DEF", DropFileKind::kDorInfo, 10},
      {"DORINFOA.DEF", DropFileKind::kDorInfo, 11},
      {"dorinfoz.def", DropFileKind::kDorInfo, 36},
      // Anything else is read as a DOOR.SYS.
      {"DORINFO.DEF", DropFileKind::kDoorSys, 0},
      {"DORINFO10.DEF", DropFileKind::kDoorSys, 0},
      {"DORINFO_.DEF", DropFileKind::kDoorSys, 0},
      {"node3.drop", DropFileKind::kDoorSys, 0},
      {"CHAIN.TXT.BAK", DropFileKind::kDoorSys, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KindOfName(c.name), c.kind);
    EXPECT_EQ(DorInfoNode(c.name), c.node);
  }
}

// Together the cases fix the order DOOR.SYS, DOOR32.SYS, BBSDEV.DRP, DORINFOx.DEF, CHAIN.TXT.
// DORINFO1.DEF wins over other DORINFO files; two others without it give no path at all, even with
// a CHAIN.TXT present.
TEST(DropFileLookup, OrderInANodeDirectory) {
  struct Case {
    std::vector<std::string> files;  // a name ending in "/" is a directory
    std::string found;
    // Sorted by name: the case that writes DORINFO3.DEF before DORINFO2.DEF expects 2 first.
    std::vector<std::string> ambiguous = {};
  };
  const Case cases[] = {
      {{"CHAIN.TXT", "DORINFO1.DEF", "BBSDEV.DRP", "DOOR32.SYS", "DOOR.SYS"}, "DOOR.SYS"},
      {{"chain.txt", "bbsdev.drp", "door32.sys"}, "door32.sys"},
      {{"DORINFO1.DEF", "BbsDev.Drp"}, "BbsDev.Drp"},
      {{"CHAIN.TXT", "DORINFO2.DEF", "DORINFO1.DEF"}, "DORINFO1.DEF"},
      {{"CHAIN.TXT", "dorinfo3.def"}, "dorinfo3.def"},
      {{"CHAIN.TXT", "DORINFO3.DEF", "DORINFO2.DEF"}, "", {"DORINFO2.DEF", "DORINFO3.DEF"}},
      {{"Chain.Txt"}, "Chain.Txt"},
      // What cannot be read is passed over: a directory in a drop file's name.
      {{"DOOR.SYS/", "CHAIN.TXT"}, "CHAIN.TXT"},
      {{"DORINFO.DEF", "DOOR.BAK", "CHAIN.TXT.1"}, ""},
  };
  for (const Case& c : cases) {
    qtest::TempDir dir;
    std::string trace;
    for (const std::string& f : c.files) {
      trace += f + " ";
      // back() needs a non-empty name, which each case supplies.
      if (f.back() == '/')
        ASSERT_EQ(mkdir(dir.Path(f).c_str(), 0700), 0);
      else
        dir.Write(f, "x\r\n");
    }
    SCOPED_TRACE(trace);
    DropFileSearch s = FindDropFileIn(dir.path() + "/", RealFileOps());
    // The path carries the name as it is spelled on disk, so door32.sys stays in lower case.
    EXPECT_EQ(s.path, c.found.empty() ? "" : dir.Path(c.found));
    EXPECT_EQ(s.ambiguous, c.ambiguous);
  }
}

// Start-up's two steps, as a BBS starts the door.
struct StartUp : ::testing::Test {
  qtest::TempDir node, doorDir;
  std::string cwd = CurrentDirectory();
  std::string sysop;
  // A BBSDEV_DRP set in the shell would be read ahead of the files a test writes.
  StartUp() { unsetenv("BBSDEV_DRP"); }
  ~StartUp() override {
    unsetenv("BBSDEV_DRP");
    // Start-up may leave the process in a temporary directory, which is removed once this body has
    // run.
    EXPECT_EQ(chdir(cwd.c_str()), 0);
  }
  // The exit code, or -1.
  int Start(FakeDoor& f, const std::string& parameter) {
    f.door.platform.programPath = doorDir.path() + "/quillan";
    f.door.platform.startDirectory = node.path() + "/";
    // Lines add up over several starts in one test, because Start does not clear them; a test that
    // needs only the latest must clear sysop itself.
    f.door.platform.sysopLog = [this](std::string_view l) { sysop += std::string(l) + "\n"; };
    try {
      LocateNodeDirectory(f.door, parameter);
      ReadDropFile(f.door);
    } catch (const DoorExit& e) {
      return e.code;
    }
    return -1;
  }
};

std::string DoorSys(const std::string& name) {
  return "COM1:\r\n19200\r\n8\r\n4\r\n\r\n\r\n\r\n\r\n\r\n" + name + "\r\n";
}

std::string BbsDev(const std::string& alias) {
  return "1.0\r\nstdio\r\n\r\n" + alias +
         "\r\nk\r\n80\r\n24\r\nY\r\nN\r\n\r\n\r\nIBM437\r\nen\r\nB "
         "1\r\nBoard\r\nS\r\n10\r\n5\r\nY\r\n";
}

TEST_F(StartUp, BbsDevFromTheEnvironmentComesFirst) {
  qtest::TempDir drop;
  std::string path = drop.Write("BBSDEV.DRP", BbsDev("From the environment"));
  node.Write("DOOR.SYS", DoorSys("FROM THE DIRECTORY"));
  ASSERT_EQ(chdir(node.path().c_str()), 0);
  setenv("BBSDEV_DRP", path.c_str(), 1);
  FakeDoor f;
  ASSERT_EQ(Start(f, ""), -1) << sysop;
  EXPECT_EQ(f.door.call.userName, "From the environment");
  EXPECT_EQ(f.door.call.nodeWorkPath, drop.path() + "/");  // where the BBS left it
  // With a directory named, BBSDEV_DRP still comes before its files.
  FakeDoor g;
  ASSERT_EQ(Start(g, node.path()), -1) << sysop;
  EXPECT_EQ(g.door.call.userName, "From the environment");
  // The named directory stays the work path even though the file came from elsewhere; without a
  // parameter it was the file's own directory.
  EXPECT_EQ(g.door.call.nodeWorkPath, node.path() + "/");
  // A variable naming nothing readable is passed over, and said.
  setenv("BBSDEV_DRP", drop.Path("gone.drp").c_str(), 1);
  FakeDoor h;
  // Needed again, because the earlier starts moved the process away from the node directory.
  ASSERT_EQ(chdir(node.path().c_str()), 0);
  ASSERT_EQ(Start(h, ""), -1) << sysop;
  EXPECT_EQ(h.door.call.userName, "FROM THE DIRECTORY");
  EXPECT_NE(sysop.find("BBSDEV_DRP names " + drop.Path("gone.drp") + ", which cannot be read"),
            std::string::npos)
      << sysop;
}

TEST_F(StartUp, ANamedFileIsFoundInAnyCaseAndReadByItsName) {
  struct Case {
    std::string written, typed, user;
  };
  std::string dorInfo =
      "B\r\nS\r\nO\r\nCOM1\r\n9600 BAUD,N,8,1\r\n0\r\nDOR\r\nINFO\r\nX\r\n1\r\n5\r\n30\r\n";
  std::string chain = "1\r\nALIAS\r\nCHAIN CALLER\r\n";
  for (int i = 4; i <= 20; ++i) chain += i == 16 ? "600\r\n" : i == 20 ? "KB\r\n" : "1\r\n";
  const Case cases[] = {
      {"door.sys", "DOOR.SYS", "LOWER CASE WRITTEN"},
      {"DOOR.SYS", "door.sys", "UPPER CASE WRITTEN"},
      {"DORINFO4.DEF", "dorinfo4.def", "DOR INFO"},
      {"chain.txt", "CHAIN.TXT", "CHAIN CALLER"},
      {"bbsdev.drp", "BBSDEV.DRP", "By name"},
      // A name the door does not know is read as a DOOR.SYS.
      {"NODE4.DAT", "node4.dat", "UNKNOWN NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written + " typed as " + c.typed);
    qtest::TempDir n;
    // The content follows the kind of the written name, while the door sees only the typed one. If
    // the typed name led to another reader, the user would be taken from a different line and not
    // match.
    std::string content = KindOfName(c.written) == DropFileKind::kDorInfo    ? dorInfo
                          : KindOfName(c.written) == DropFileKind::kChainTxt ? chain
                          : KindOfName(c.written) == DropFileKind::kBbsDev   ? BbsDev(c.user)
                                                                             : DoorSys(c.user);
    n.Write(c.written, content);
    FakeDoor f;
    ASSERT_EQ(Start(f, n.path() + "/" + c.typed), -1) << sysop;
    EXPECT_EQ(f.door.call.userName, c.user);
    // The 4 is in the file name only, and it must survive the typed name's lower case.
    if (c.written == "DORINFO4.DEF") {
      EXPECT_EQ(f.door.call.nodeNumber, 4);
    }
  }
}

TEST_F(StartUp, SeveralDorInfoFilesAreRefusedByName) {
  for (std::string parameter : {std::string(), node.path()}) {
    SCOPED_TRACE(parameter);
    node.Write("DORINFO2.DEF", "x\r\n");
    node.Write("DORINFO3.DEF", "x\r\n");
    // Repeated in each round, since a start can change the working directory.
    ASSERT_EQ(chdir(node.path().c_str()), 0);
    FakeDoor f;
    sysop.clear();
    // Ends with 2 before a file is chosen; the one-line contents would be malformed if they were
    // read.
    EXPECT_EQ(Start(f, parameter), 2);
    char real[4096];
    ASSERT_NE(realpath(node.path().c_str(), real), nullptr);
    // Without a parameter the message names the working directory, which has symbolic links
    // resolved; a directory given as parameter is named as it was typed.
    std::string dir = parameter.empty() ? std::string(real) : node.path();
    EXPECT_NE(sysop.find("Several DORINFOx.DEF and no DORINFO1.DEF in " + dir +
                         "/: DORINFO2.DEF, DORINFO3.DEF"),
              std::string::npos)
        << sysop;
  }
}

}  // namespace
}  // namespace tarnell
