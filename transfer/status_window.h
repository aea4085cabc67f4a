// The sysop's transfer window: a framed box on the local screen (never sent
// to the caller) with the protocol, throughput, times, a bar for the file and
// one for the batch, the kit's status text, the file figures and the queued
// files. A sender drives it through its status hook: the starting call opens
// the window, the calls in between update the figures from the engine's
// queries, the ending call closes it and puts the screen under it back.
// Everything is drawn with the screen writer, so the console window and the
// status rows are never disturbed.
#pragma once

#include <cstdint>

#include "door/door.h"
#include "serial/transfer_engine.h"
#include "transfer/queue.h"

namespace tarnell {

// The figures shared by the transfer run and the window.
struct TransferProgress {
  int currentFile = 0;          // queue position being sent
  int64_t batchTotalBytes = 0;  // the queue's total when the window opened
  int64_t batchDoneBytes = 0;   // bytes of the files finished in this window's life
  int64_t batchSeconds = 0;     // seconds those files took
  int64_t lastFilePercent = 0;  // file percentage of the last update
  int64_t lastStatusTime = 0;   // ClockSeconds when the status line was last written
  bool windowOpen = false;
  int64_t presentedAtMs = 0;  // when the sysop's terminal was last brought up to date
};

// The engine's status hook.
void TransferStatusHook(Door& door, const DownloadQueue& queue, TransferProgress& progress,
                        TransferEngine& engine, bool starting, bool ending);
// The queued-file rows (12-19) from currentFile on.
void DrawBatchList(Door& door, const DownloadQueue& queue, const TransferProgress& progress);

}  // namespace tarnell
