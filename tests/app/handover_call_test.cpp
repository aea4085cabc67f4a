// The real door handed a DOOR32.SYS whose socket handle is no caller's
// line: a descriptor the door opens itself (its signal pipe, its monitor
// socket). The door must not take it; it serves the call on standard I/O
// and tells the sysop. And a node number above 255 keeps its value, down to
// the monitor socket's name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/common/door_fixture.h"
#include "tests/common/run_program.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 10000;

std::string Door32(const std::string& handle, const std::string& node) {
  std::string s;
  for (const std::string& l :
       {std::string("2"), handle, std::string("38400"), std::string("BBS 1.0"), std::string("1"),
        std::string("Jane Doe"), std::string("jd"), std::string("20"), std::string("30"),
        std::string("1"), node})
    s += l + "\r\n";
  return s;
}

TEST(HandOver, ADescriptorTheDoorOpensItselfIsNoLine) {
  // 3 and 4 are the door's signal pipe, 5 its monitor socket (a listening
  // Unix socket): all opened before the line.
  for (int handle : {3, 4, 5}) {
    SCOPED_TRACE(handle);
    DoorDirs dirs;
    dirs.WriteNodeFile("DOOR32.SYS", Door32(std::to_string(handle), "4"));
    auto options = dirs.CallOptions();
    options.stderrPath = dirs.root() + "/door.err";
    PtyCaller door(options);
    // The pty, the door's standard I/O, is the caller's line.
    ASSERT_TRUE(door.WaitFor("Jane Doe", kWait)) << door.caller().Dump();
    door.Send("Q\r");
    ASSERT_TRUE(door.WaitFor("Thank you for using: Quillan", kWait)) << door.caller().Dump();
    auto status = door.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    std::string log = qtest::ReadWholeFile(options.stderrPath);
    EXPECT_NE(log.find("quillan: node 4: The drop file's socket handle " + std::to_string(handle)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(": the caller's line is standard input and output.\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("No Carrier."), std::string::npos) << log;
  }
}

TEST(HandOver, Node257IsNode257DownToTheMonitorSocket) {
  DoorDirs dirs;
  dirs.WriteNodeFile("DOOR32.SYS", Door32("-1", "257"));
  PtyCaller door(dirs.CallOptions());
  ASSERT_TRUE(door.WaitFor("Jane Doe", kWait)) << door.caller().Dump();
  struct stat st {};
  EXPECT_EQ(stat((door.RuntimeDir() + "/quillan/node257.sock").c_str(), &st), 0);
  EXPECT_NE(stat((door.RuntimeDir() + "/quillan/node1.sock").c_str(), &st), 0);
  auto listing =
      qtest::RunProgram({QUILLAN_BINARY, "monitor"}, "", {"XDG_RUNTIME_DIR=" + door.RuntimeDir()});
  EXPECT_NE(listing.out.find("257"), std::string::npos) << listing.out << listing.err;
  door.Send("Q\r");
  auto status = door.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
