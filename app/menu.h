// The sysop's status rows, the main menu and its answer loop.
#pragma once

#include <string_view>

#include "app/session.h"

namespace quillan {

inline constexpr std::string_view kProductName = "Quillan";
inline constexpr std::string_view kVersion = "1.00";

void DrawStatusLine(Session& s);
void WriteMenuItem(Session& s, std::string_view key, std::string_view item);
void ShowMainMenu(Session& s);
// Reads answers until Q; the farewell follows.
void MainLoop(Session& s);

}  // namespace quillan
