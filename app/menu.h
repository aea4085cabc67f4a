// The sysop's status rows, the main menu and its answer loop.
#pragma once

#include <string_view>

#include "app/session.h"

namespace quillan {

inline constexpr std::string_view kProductName = "Quillan";
inline constexpr std::string_view kVersion = "1.00";

void DrawStatusLine(Session& s);
// The caller's terminal (UTF-8 or CP437) on the status rows, once the line
// is open and it is known.
void DrawCallerTerminalField(Session& s);
void WriteMenuItem(Session& s, std::string_view key, std::string_view item);
void ShowMainMenu(Session& s);
// Reads answers until Q; the farewell follows.
void MainLoop(Session& s);

}  // namespace quillan
