/*
 * Keeps the queue packed in the first count slots of a vector sized once; until setup gives a
 * capacity, adds are refused, and the sweep removes through QueueRemove, which keeps the byte
 * total right.
 */
#include "transfer/queue.h"

namespace tarnell {

void QueueSetup(DownloadQueue& queue, int requested) {
  if (queue.capacity != 0) return;
  // Capped before the narrowing to uint8_t below, where 300 would become 44.
  int capacity = requested >= 100 ? kQueueMaxCapacity : requested;
  if (capacity <= 0) return;
  // Allocated once; a failure throws bad_alloc, which ends the door with
  // "Insufficient memory!!!".
  queue.entries.assign(static_cast<size_t>(capacity), QueueEntry{});
  queue.capacity = static_cast<uint8_t>(capacity);
}

bool QueueAdd(DownloadQueue& queue, std::string_view path, int64_t size) {
  if (queue.count >= queue.capacity) return false;
  QueueEntry& e = queue.entries[queue.count];
  e.path = std::string(path);
  e.size = size;
  e.sentOk = false;
  e.cps = 0;
  ++queue.count;
  queue.totalBytes += size;
  return true;
}

void QueueRemove(DownloadQueue& queue, int index) {
  if (index < 1 || index > queue.count) return;
  queue.totalBytes -= queue.Entry(index).size;
  for (int i = index; i < queue.count; ++i) queue.Entry(i) = queue.Entry(i + 1);
  --queue.count;
  // With count already lowered, this clears the vacated last slot: entries[2] when three were
  // held.
  queue.entries[queue.count] = QueueEntry{};
}

void QueueSweep(DownloadQueue& queue, const std::function<bool(const QueueEntry&)>& arrived) {
  // Fixed beforehand because removals lower count. After one, p stays, as the next entry has moved
  // into it: if B of A, B, C leaves, C is tested at 2.
  int held = queue.count;
  int p = 1;
  for (int i = 0; i < held; ++i) {
    if (arrived(queue.Entry(p)))
      QueueRemove(queue, p);
    else
      ++p;
  }
}

}  // namespace tarnell
