#include "door/macros.h"

namespace tarnell {

void SetMacro(Door& door, std::string_view name, std::string_view value) {
  for (auto& m : door.macros)
    if (m.name == name) {
      m.value = std::string(value.substr(0, 30));
      return;
    }
  door.macros.push_back({std::string(name.substr(0, 12)), std::string(value.substr(0, 30))});
}

void SetStaticMacros(Door&) {}
void RefreshMacros(Door&) {}
void ExpandMacros(Door&, std::string&) {}

}  // namespace tarnell
