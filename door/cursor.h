// The local cursor's shape. The door works with the insert-style cursor and
// leaves the normal one behind; the presenter maps the shapes onto what the
// sysop's terminal offers.
#pragma once

#include "door/door.h"

namespace tarnell {

inline void HideCursor(Door& door) {
  door.screen().SetCursorShape(Screen::CursorShape::kHidden);
}
inline void InsertCursor(Door& door) {
  door.screen().SetCursorShape(Screen::CursorShape::kInsert);
}
inline void NormalCursor(Door& door) {
  door.screen().SetCursorShape(Screen::CursorShape::kNormal);
}
// The door's working cursor.
inline void RestoreCursor(Door& door) {
  InsertCursor(door);
}

}  // namespace tarnell
