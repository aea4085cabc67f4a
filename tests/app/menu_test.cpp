// The main menu as the caller receives it: the sysop's screen, the built-in
// menu when there is none, and the menu's own prompt after a key broke the
// screen off.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "app/menu.h"
#include "app/session.h"
#include "door/fake_platform.h"
#include "door/macros.h"
#include "door/output.h"
#include "support/files.h"
#include "tests/common/temp_dir.h"

namespace quillan {
namespace {

using namespace tarnell;

const std::string kShortPrompt = "QUILLAN MENU [";
const std::string kBuiltInPrompt = "    QUILLAN [";

// A caller on the fake line, in a door directory (the current one while the
// rig lives).
struct MenuRig {
  qtest::TempDir dir;
  FakeDoor f;
  Session s{f.door.platform};
  FakePort* line = nullptr;
  std::string oldCwd = CurrentDirectory();

  MenuRig() {
    EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    Door& d = s.door;
    d.term.localMode = false;
    d.port = std::move(*f.opener.Open(LineSettings{}));
    line = f.opener.opened;
    d.watch.callTimer = StartTimer(f.clock, 60 * 60);
    d.watch.reserveMinutes = 0;
    SetStaticMacros(d);
  }
  ~MenuRig() { EXPECT_EQ(::chdir(oldCwd.c_str()), 0); }
};

TEST(ShowMainMenu, TheScreenOrTheBuiltInMenuAndThePromptAfterAKey) {
  struct Case {
    const char* what;
    bool screen;           // QUILLAN.BBS is there
    const char* keyAhead;  // waiting before the menu
    bool keyDuringEarlierOutput;
    const char* shown;     // what must reach the caller
    const char* notShown;  // what must not
    bool shortPrompt, builtIn;
  };
  const Case cases[] = {
      {"the screen whole, with its own prompt", true, "", false, "third", "QUILLAN", false, false},
      {"a key stops the screen and draws the menu's prompt", true, "x", false, "first", "second",
       true, false},
      {"a key during earlier output: the prompt alone", true, "", true, "QUILLAN", "first", true,
       false},
      {"no screen: the built-in menu", false, "", false, "Quillan v", "MENU", false, true},
      // The menu's items are ordinary output; its prompt is not cut short.
      {"no screen and a key waiting: the built-in prompt", false, "x", false, "QUILLAN",
       "Quillan v", false, true},
  };
  for (const Case& c : cases) {
    MenuRig r;
    if (c.screen) r.dir.Write("QUILLAN.BBS", "first\r\nsecond\r\nthird");
    if (c.keyDuringEarlierOutput) {
      r.line->Feed("z");
      EXPECT_EQ(SendCoded(r.s.door, "earlier text"), Flow::kCutShort) << c.what;
      r.line->TakeOutput();
    }
    r.line->Feed(c.keyAhead);
    ShowMainMenu(r.s);
    const std::string& out = r.line->Output();
    EXPECT_NE(out.find(c.shown), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(out.find(c.notShown), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(out.find(kShortPrompt) != std::string::npos, c.shortPrompt) << c.what << ": " << out;
    EXPECT_EQ(out.find(kBuiltInPrompt) != std::string::npos, c.builtIn) << c.what << ": " << out;
  }
}

}  // namespace
}  // namespace quillan
