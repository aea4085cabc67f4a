// Packing the day's issue into one archive and sending it.
#pragma once

#include "app/session.h"

namespace quillan {

// The main menu's D: packs the issue unless an archive is still queued,
// runs the download, and shows the menu again.
void DownloadIssue(Session& s);

}  // namespace quillan
