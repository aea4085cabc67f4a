#include "app/reader.h"

#include "app/topics.h"
#include "door/display.h"
#include "support/files.h"

namespace quillan {

void ReadSection(Session& s, int section) {
  tarnell::ShowTextFile(s.door, tarnell::FindFile("", std::string(TopicTable::files[static_cast<size_t>(section)])),
                        false, true);
}

}  // namespace quillan
