/*
 * Decides how many columns and rows the caller's screen is taken to have, and turns the rows into
 * a page length.
 */
#include "door/screen_size.h"

namespace tarnell {

bool BelievableSize(int columns, int rows) {
  return columns >= kMinColumns && columns <= kMaxColumns && rows >= kMinRows && rows <= kMaxRows;
}

WindowCells CallerScreenSize(Door& door) {
  // A local call is read on the sysop's own 80 x 25 screen.
  if (!door.HasPort()) return {kDefaultColumns, kDefaultRows};
  if (std::optional<WindowCells> live = door.port->WindowSize())
    if (BelievableSize(live->columns, live->rows)) return *live;
  const CallInfo& c = door.call;
  if (BelievableSize(c.screenColumns, c.screenRows)) return {c.screenColumns, c.screenRows};
  return {kDefaultColumns, kDefaultRows};
}

int PageLinesFor(int rows) {
  // The two rules meet without a jump: 25 rows give 22 lines, 26 give 23, 50 give 47.
  return rows > 25 ? rows - 3 : kPageLines;
}

int PageLines(Door& door) {
  return PageLinesFor(CallerScreenSize(door).rows);
}

}  // namespace tarnell
