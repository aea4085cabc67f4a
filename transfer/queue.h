// The download queue: the files waiting to be sent to the caller, in memory
// only. Its storage is allocated once, when the start-up sets the queue up,
// and entries are kept packed from position 1 without gaps, so that the
// transfer run can walk them by position while it removes the ones that
// arrived. The byte total always equals the sum of the queued sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace tarnell {

constexpr int kQueueMaxCapacity = 99;

struct QueueEntry {
  std::string path;  // full path and name
  int64_t size = 0;  // bytes, taken when the file was queued
  bool sentOk = false;
  uint32_t cps = 0;  // characters a second achieved, set with sentOk
};

struct DownloadQueue {
  uint8_t capacity = 0;  // 0 until set up
  uint8_t count = 0;
  int64_t totalBytes = 0;
  std::vector<QueueEntry> entries;  // capacity slots once set up

  // Entry at position 1 to count.
  QueueEntry& Entry(int position) { return entries.at(static_cast<size_t>(position) - 1); }
  const QueueEntry& Entry(int position) const {
    return entries.at(static_cast<size_t>(position) - 1);
  }
};

// Sets the capacity (requests of 100 or more give 99) and allocates the
// storage; does nothing when the queue is already set up.
void QueueSetup(DownloadQueue& queue, int requested);
// Appends an entry with its outcome cleared. False (and nothing changes)
// when the queue is full.
bool QueueAdd(DownloadQueue& queue, std::string_view path, int64_t size);
// Removes the entry at position 1 to count, moving the later ones down;
// any other index is ignored.
void QueueRemove(DownloadQueue& queue, int index);
// Visits every entry once, in order; an entry for which `arrived` returns
// true leaves the queue, the others keep their order.
void QueueSweep(DownloadQueue& queue, const std::function<bool(const QueueEntry&)>& arrived);

}  // namespace tarnell
