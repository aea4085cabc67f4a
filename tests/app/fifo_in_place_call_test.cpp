// The real door with a FIFO where it expects one of its files: a FIFO
// without a writer would hold a plain open forever. Each counts as a file
// that is missing, with what the door does for a missing one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/common/door_fixture.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 10000;

void MakeFifo(const std::string& path) {
  std::remove(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

TEST(FifoInPlace, AFifoAsDoorSysIsNoDropFile) {
  DoorDirs dirs;
  MakeFifo(dirs.node() + "/DOOR.SYS");
  PtyCaller door(dirs.CallOptions());
  auto exit = door.WaitExit(kWait);
  ASSERT_TRUE(exit) << "the door waits on the FIFO";
  EXPECT_EQ(exit->code, 2);  // no drop file could be read
}

TEST(FifoInPlace, AFifoAsTheConfigurationOrAMenuScreenIsMissing) {
  struct Case {
    std::vector<const char*> fifos;
    const char* menuText;  // what the caller's menu shows then
  };
  const Case cases[] = {
      {{"QUILLAN.CFG"}, "QUILLAN MENU ["},                     // the menu screen as usual
      {{"QUILLAN.SCR", "QUILLAN.BBS"}, "QUILLAN [C D Q]: ?"},  // the built-in menu
  };
  for (const Case& c : cases) {
    DoorDirs dirs;
    for (const char* f : c.fifos) MakeFifo(dirs.door() + "/" + f);
    qtest::WriteDoorSys(dirs.node());
    PtyCaller door(dirs.CallOptions());
    ASSERT_TRUE(door.WaitFor(c.menuText, kWait)) << c.fifos[0] << "\n" << door.caller().Dump();
    door.Send("Q\r");
    auto exit = door.WaitExit(kWait);
    ASSERT_TRUE(exit) << c.fifos[0];
    EXPECT_EQ(exit->code, 0) << c.fifos[0];
  }
}

TEST(FifoInPlace, AFifoAsASectionIsNotFound) {
  DoorDirs dirs;
  MakeFifo(dirs.door() + "/NEWS.LGR");
  qtest::WriteDoorSys(dirs.node());
  PtyCaller door(dirs.CallOptions());
  ASSERT_TRUE(door.WaitFor("QUILLAN MENU [", kWait)) << door.caller().Dump();
  door.Send("9\r");
  ASSERT_TRUE(door.WaitFor("NEWS.LGR not found.  Please report to sysop.", kWait))
      << door.caller().Dump();
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("QUILLAN MENU [", kWait));
  door.Send("Q\r");
  auto exit = door.WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

}  // namespace
