// The transfer run: sends everything in the download queue to the caller.
// Over a line it checks the caller's time against the estimate, lets the
// caller pick a protocol (or takes the drop file's default letter), runs the
// kit's sender with the sysop's status window, and reports each file; in a
// local call the queued files are copied to a directory the sysop types.
// Files that arrived leave the queue; the others stay for the next attempt.
//
// The senders and the file operations come in through TransferKit, so tests
// run the whole flow with a scripted engine and a disk that fills up.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "door/door.h"
#include "serial/protocols.h"
#include "serial/transfer_engine.h"
#include "support/file_ops.h"
#include "transfer/queue.h"
#include "transfer/status_window.h"

namespace tarnell {

struct TransferKit {
  // Makes the sender for a protocol of the table (MakeSender for the kit's
  // own); tests bring scripted engines.
  using Make = std::function<Result<std::unique_ptr<TransferEngine>, KitCode>(const ProtocolInfo&,
                                                                              Port&, Clock&)>;
  Make make;
  FileOps* fileOps = &RealFileOps();  // for the local copy
};

// The serial kit's senders and the real file operations.
TransferKit KitSenders();

// Sends (or, in a local call, copies) the queue.
void RunDownload(Door& door, DownloadQueue& queue, TransferProgress& progress,
                 const TransferKit& kit);
// The protocol menu, ending in a one-character answer field.
void ProtocolMenu(Door& door);
// The protocol for this run: from the default letter or the menu; nullptr
// when the caller gave the run up (Enter or Q). A refused default letter becomes
// "N" for the rest of the call.
const ProtocolInfo* ChooseProtocol(Door& door);
// The senders' next-file hook: the path of entry currentFile; false when
// there is none or it is not on disk.
bool NextFileHook(const DownloadQueue& queue, const TransferProgress& progress, std::string& name);
// The senders' log hook: marks a sent file and moves on to the next one.
void FileEventHook(Door& door, DownloadQueue& queue, TransferProgress& progress,
                   TransferEngine& engine, LogEvent event);

}  // namespace tarnell
