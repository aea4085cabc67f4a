// The caller's screen size from its sources in order (the line's report,
// the drop file's, 80 x 24), bogus sizes passed over, and the page lengths
// made from it.
#include "door/screen_size.h"

#include <gtest/gtest.h>

#include <optional>

#include "door/fake_platform.h"

namespace tarnell {
namespace {

TEST(ScreenSize, TheFirstBelievableSourceDecides) {
  struct Case {
    const char* what;
    std::optional<WindowCells> line;
    int dropColumns, dropRows;
    int columns, rows, pageLines;
  };
  const Case cases[] = {
      {"nothing told", std::nullopt, 0, 0, 80, 24, 22},
      {"the line's window", WindowCells{120, 40}, 0, 0, 120, 40, 37},
      {"the line over the drop file", WindowCells{100, 30}, 132, 60, 100, 30, 27},
      {"the drop file when the line tells none", std::nullopt, 132, 60, 132, 60, 57},
      {"25 rows keep 22 lines", WindowCells{80, 25}, 0, 0, 80, 25, 22},
      {"26 rows give 23", WindowCells{80, 26}, 0, 0, 80, 26, 23},
      {"the largest believed", WindowCells{255, 255}, 0, 0, 255, 255, 252},
      {"the smallest believed", WindowCells{40, 20}, 0, 0, 40, 20, 22},
      {"1 x 1 is passed over", WindowCells{1, 1}, 0, 0, 80, 24, 22},
      {"too wide is passed over", WindowCells{256, 50}, 0, 0, 80, 24, 22},
      {"too narrow", WindowCells{39, 50}, 0, 0, 80, 24, 22},
      {"too few rows", WindowCells{80, 19}, 0, 0, 80, 24, 22},
      {"too many rows", WindowCells{80, 256}, 100, 50, 100, 50, 47},
      {"a bogus drop file size too", WindowCells{0, 0}, 80, 1, 80, 24, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDoor f;
    f.Remote().window = c.line;
    f.door.call.screenColumns = static_cast<uint16_t>(c.dropColumns);
    f.door.call.screenRows = static_cast<uint16_t>(c.dropRows);
    WindowCells size = CallerScreenSize(f.door);
    EXPECT_EQ(size.columns, c.columns);
    EXPECT_EQ(size.rows, c.rows);
    EXPECT_EQ(PageLines(f.door), c.pageLines);
  }
  // A local call reads on the sysop's own screen, whatever the drop file says.
  FakeDoor local;
  local.door.call.screenRows = 60;
  local.door.call.screenColumns = 132;
  EXPECT_EQ(PageLines(local.door), 22);
}

}  // namespace
}  // namespace tarnell
