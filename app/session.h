// The news door's whole state for one call: the door library's context and
// what the newspaper adds to it. main owns one and passes it down.
#pragma once

#include <functional>
#include <string>

#include "door/door.h"
#include "support/child_process.h"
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
  // The RunCommand slot: runs one program with its arguments (argv[0] the
  // program), waits for it at most limitMs (tarnell::kNoTimeLimit: as long
  // as the call lasts) and says how it went. Packing the issue runs zip
  // through it.
  std::function<tarnell::ProgramResult(const tarnell::CommandLine&, int64_t limitMs)> runCommand;
};

}  // namespace quillan
