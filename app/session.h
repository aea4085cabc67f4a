// The news door's whole state for one call: the door library's context and
// what the newspaper adds to it. main owns one and passes it down.
#pragma once

#include <string>

#include "door/door.h"
#include "transfer/queue.h"
#include "transfer/status_window.h"
#include "transfer/transfer_run.h"

namespace quillan {

struct Session {
  explicit Session(const tarnell::Platform& platform) : door(platform) {}
  tarnell::Door door;
  // The files waiting to be sent, and the figures of the transfer window.
  tarnell::DownloadQueue queue;
  tarnell::TransferProgress progress;
  // The senders and file operations the download uses.
  tarnell::TransferKit transfers = tarnell::KitSenders();
};

}  // namespace quillan
