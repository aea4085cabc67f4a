// The sysop at the node's own terminal while a caller is on the line: chat
// on both screens, the time keys, the forced exit, and a hang-up mid-chat.
#include <gtest/gtest.h>

#include "tests/common/door_fixture.h"

namespace {

using qtest::DoorDirs;
using qtest::PtyCaller;

constexpr int kWait = 5000;
using qtest::kF10;
using qtest::kF6;
using qtest::kF7;

struct SysopCall : ::testing::Test {
  DoorDirs dirs;
  std::unique_ptr<PtyCaller> door;
  void SetUp() override {
    qtest::WriteDoorSys(dirs.node());
    auto options = dirs.CallOptions();
    options.lineOnSecondPty = true;
    door = std::make_unique<PtyCaller>(options);
    ASSERT_TRUE(door->WaitFor("]: ? ", kWait)) << door->caller().Dump();
    ASSERT_TRUE(door->WaitForLocal("Time Left", kWait)) << door->local().Dump();
  }
};

TEST_F(SysopCall, ChatShowsBothSidesOnBothScreens) {
  door->SendLocal(kF6);
  ASSERT_TRUE(door->WaitFor("You are now in chat mode.", kWait));
  door->SendLocal("Hello");
  ASSERT_TRUE(door->WaitFor("Hello", kWait));
  door->Send("hi there");
  ASSERT_TRUE(door->WaitForLocal("hi there", kWait)) << door->local().Dump();
  auto& c = door->caller();
  auto sysop = *c.Find("Hello");
  auto caller = *c.Find("hi there");
  EXPECT_EQ(c.CellAt(sysop.row, sysop.col).BrightFg(), 15);    // the sysop in white
  EXPECT_EQ(c.CellAt(caller.row, caller.col).BrightFg(), 14);  // the caller in light cyan
  EXPECT_TRUE(door->local().Contains("Hello"));
  door->SendLocal(kF6);
  ASSERT_TRUE(door->WaitFor("Chat Mode now off.", kWait));
  // The menu's prompt goes on waiting; the answer still works.
  door->Send("Q\r");
  auto status = door->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(SysopCall, HangUpInChatEndsTheDoor) {
  door->SendLocal(kF6);
  ASSERT_TRUE(door->WaitFor("You are now in chat mode.", kWait));
  door->HangUp();
  ASSERT_TRUE(door->WaitForLocal("No Carrier.", 3000)) << door->local().Dump();
  auto status = door->WaitExit(3000);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(SysopCall, F7AddsFiveMinutesAndF10EndsTheCall) {
  auto& l = door->local();
  door->SendLocal(kF7);
  ASSERT_TRUE(door->WaitForLocal("01:04:", kWait)) << l.Dump();
  door->SendLocal(kF10);
  ASSERT_TRUE(door->WaitFor("Thank you for using Quillan.", kWait)) << door->caller().Dump();
  auto status = door->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST_F(SysopCall, SigtermEndsTheDoorInOrder) {
  door->Kill(SIGTERM);
  auto status = door->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Exited());
  EXPECT_EQ(status->code, 0);
}

}  // namespace
