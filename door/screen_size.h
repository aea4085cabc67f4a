// The caller's screen size, and the page lengths made from it.
//
// Asked each time a page or list is laid out, so a window changed during
// the call is followed. The first source that gives a believable size
// decides: what the line reports now (a telnet client's NAWS, the pty's
// window size), then the drop file's (BBSDEV.DRP lines 6-7, CHAIN.TXT lines
// 9-10), else 80 x 24. A size outside 40-255 columns or 20-255 rows is
// ignored as the bogus answer it is (1 x 1, or a fixed size some SSH
// clients report), and the next source asked.
#pragma once

#include "door/door.h"

namespace tarnell {

constexpr int kMinColumns = 40, kMaxColumns = 255;
constexpr int kMinRows = 20, kMaxRows = 255;
constexpr int kDefaultColumns = 80, kDefaultRows = 24;
// Screen rows a page takes before the "-Pause-" prompt on a screen of up to
// 25 rows: 22 lines that each fit one row.
constexpr int kPageLines = 22;

bool BelievableSize(int columns, int rows);
// The caller's window now (80 x 24 in a local call).
WindowCells CallerScreenSize(Door& door);
// Screen rows a page of text takes before its pause prompt: 22 on a screen
// of up to 25 rows (24- and 25-row terminals and the sysop's window see the
// pages they always saw), else all rows but 3.
int PageLines(Door& door);
int PageLinesFor(int rows);

}  // namespace tarnell
