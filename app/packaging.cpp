#include "app/packaging.h"

#include "app/menu.h"

namespace quillan {

void DownloadIssue(Session& s) { ShowMainMenu(s); }

}  // namespace quillan
