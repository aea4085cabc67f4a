// The window's layout is fixed: columns 10-69, rows 2-21, with its shadow
// on columns 70-71 and row 22. Figures are read from the engine on every
// update; the status line is rewritten about every three seconds (or at
// once while the kit reports a problem) and the bar backgrounds only when
// the file percentage drops, so an update costs little however often the
// engine calls it.
#include "transfer/status_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "door/watchdog.h"
#include "serial/kit_status.h"
#include "serial/timers.h"
#include "support/clock_text.h"
#include "support/files.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr uint8_t kLabel = 0x1E;  // yellow on blue
constexpr uint8_t kValue = 0x1F;  // bright white on blue
constexpr uint8_t kArrow = 175, kLightShade = 176, kDarkShade = 178, kBar = 179;
constexpr int kBarWidth = 40;
constexpr int kFirstListRow = 12, kListRows = 8;
// The sysop's terminal is brought up to date at most this often while the
// figures move; the engine may call the hook thousands of times a second.
constexpr int64_t kPresentEveryMs = 200;

void DrawBarBackgrounds(ScreenWriter& w) {
  std::string shade(kBarWidth, static_cast<char>(kLightShade));
  w.WriteAt(shade, 8, 21, kValue);
  w.WriteAt(shade, 9, 21, kValue);
}

void DrawBar(ScreenWriter& w, int row, int64_t percent) {
  int64_t filled = std::clamp<int64_t>(percent * kBarWidth / 100, 0, kBarWidth);
  w.WriteAt(std::string(static_cast<size_t>(filled), static_cast<char>(kDarkShade)), row, 21,
            kLabel);
  w.WriteAt(PadLeft(NumberText(percent), ' ', 3) + "%", row, 62, kLabel);
}

void Present(Door& door, TransferProgress& progress, bool now) {
  int64_t ms = door.clock().MonotonicMs();
  if (!now && ms - progress.presentedAtMs < kPresentEveryMs) return;
  progress.presentedAtMs = ms;
  PresentLocal(door);
}

void OpenWindow(Door& door, const DownloadQueue& queue, TransferProgress& progress) {
  ScreenWriter& w = door.writer;
  w.OpenFramedWindow(60, 20, 10, 2, kValue);
  w.WriteAt(" " + door.program.name + " Download Active ", 2, 28, kValue);
  w.WriteAt(" Press <CTRL> PgDn to abort transfer ", 21, 22, kValue);
  w.WriteAt("Protocol  :                   File  time left:", 4, 13, kLabel);
  w.WriteAt("Throughput:                   Batch time left:", 5, 13, kLabel);
  w.WriteAt("AutoLogOff:                   Elasped time   :", 6, 13, kLabel);
  w.WriteAt("File  :", 8, 13, kLabel);
  w.WriteAt("Batch :", 9, 13, kLabel);
  w.WriteAt("Status:", 10, 13, kLabel);
  w.WriteAt(std::string("Sending ") + static_cast<char>(kArrow), 12, 13, kLabel);
  DrawBarBackgrounds(w);
  static constexpr std::array<const char*, kListRows> kFigureLabels = {
      "File size   :", "Bytes sent  :", "Bytes left  :", "Block size  :",
      "Total blocks:", "Blocks left :", "Block errors:", "File  errors:"};
  for (int i = 0; i < kListRows; ++i) {
    w.WriteAt(std::string(1, static_cast<char>(kBar)), kFirstListRow + i, 42, kLabel);
    w.WriteAt(kFigureLabels[static_cast<size_t>(i)], kFirstListRow + i, 44, kLabel);
  }
  progress.lastFilePercent = 0;
  progress.batchSeconds = 0;
  progress.batchTotalBytes = queue.totalBytes;
  progress.batchDoneBytes = 0;
  progress.windowOpen = true;
  DrawBatchList(door, queue, progress);
  progress.lastStatusTime = ClockSeconds(door.clock()) - 2;
  Present(door, progress, true);
}

void CloseWindow(Door& door, TransferProgress& progress) {
  if (!progress.windowOpen) return;
  progress.windowOpen = false;
  door.writer.RestoreRegion(true);
  Screen& s = door.screen();
  s.SetAttr(static_cast<uint8_t>(s.Attr() & 0x0F));
  s.Touch();
  Present(door, progress, true);
}

// Whole blocks a number of bytes needs: a short tail still takes a block.
int64_t Blocks(int64_t bytes, int64_t block) {
  return (bytes + block - 1) / block;
}

int64_t Percent(int64_t part, int64_t whole) {
  if (whole <= 0) return 0;
  return std::clamp<int64_t>(
      std::llround(static_cast<double>(part) * 100 / static_cast<double>(whole)), 0, 100);
}

void UpdateWindow(Door& door, TransferProgress& progress, TransferEngine& engine) {
  ScreenWriter& w = door.writer;
  // Every figure is the current file's, from its start: nothing is made up
  // before the receiver has answered, and nothing runs past its range.
  const SenderFigures f = engine.Figures();
  int64_t size = std::max<int64_t>(0, f.fileSize);
  int64_t block = f.blockSize > 0 ? f.blockSize : 1024;
  int64_t sent = std::clamp<int64_t>(f.bytesSent, 0, size);
  int64_t ticks = std::max<int64_t>(0, engine.ElapsedTicks());
  int64_t elapsedMs = ticks * 10000 / 182;

  // The rate is measured once half a second of the file has gone by and
  // bytes have moved; until then the rate and the times left show nothing.
  int64_t rate = ticks > 9 && sent > 0 ? sent * 1000 / std::max<int64_t>(1, elapsedMs) : 0;
  // Without a known line rate (none in the drop file) there is nothing to
  // measure the throughput against. A connection faster than the drop file
  // says still carries no more than all of it.
  int64_t cps = door.call.charsPerSecond;
  std::string efficiency =
      cps > 0 ? NumberText(std::min<int64_t>(
                    100, std::llround(static_cast<double>(rate) / static_cast<double>(cps) * 100)))
              : "?";

  int64_t filePercent = Percent(sent, size);
  int64_t batchPercent = Percent(sent + progress.batchDoneBytes, progress.batchTotalBytes);
  if (filePercent < progress.lastFilePercent) DrawBarBackgrounds(w);

  // The protocol line goes through the console, so the console's cursor
  // and attribute carry on from it.
  Screen& s = door.screen();
  s.GotoXY(25, 4);
  s.SetAttr(kValue);
  s.Write(std::string(ProtocolOf(f.protocol).windowName) + " " + CheckName(f.check));

  const std::string noTime(8, ' ');
  if (rate > 0) {
    int64_t fileLeft = (size - sent + rate / 2) / rate;
    int64_t batchLeft =
        std::max<int64_t>(0, progress.batchTotalBytes - (progress.batchDoneBytes + sent)) / rate;
    w.WriteAt(DurationText(fileLeft), 4, 60, kValue);
    w.WriteAt(DurationText(batchLeft), 5, 60, kValue);
    w.WriteAt(PadRight(Cut(NumberText(rate) + " CPS " + efficiency + "%", 20), ' ', 15), 5, 25,
              kValue);
  } else {
    w.WriteAt(noTime, 4, 60, kValue);
    w.WriteAt(noTime, 5, 60, kValue);
    w.WriteAt(std::string(15, ' '), 5, 25, kValue);
  }
  w.WriteAt(DurationText(TicksToSeconds(ticks) + progress.batchSeconds), 6, 60, kValue);
  w.WriteAt(door.autoLogoff ? "YES" : "NO ", 6, 25, kValue);
  DrawBar(w, 8, filePercent);
  DrawBar(w, 9, batchPercent);

  // The clock starts again at midnight: a time below the last one is a new
  // day, not the past, so the line keeps being refreshed.
  KitCode status = engine.Status();
  int64_t now = ClockSeconds(door.clock());
  if (status != KitCode::kOk || now > progress.lastStatusTime + 2 ||
      now < progress.lastStatusTime) {
    w.WriteAt(PadRight(Cut(ErrorText(status), 48), ' ', 48), 10, 21, kValue);
    progress.lastStatusTime = now;
  }

  const int64_t figures[kListRows] = {size,
                                      sent,
                                      size - sent,
                                      block,
                                      Blocks(size, block),
                                      Blocks(size - sent, block),
                                      f.blockErrors,
                                      f.totalErrors};
  for (int i = 0; i < kListRows; ++i)
    w.WriteAt(PadLeft(NumberText(figures[i]), ' ', 9), kFirstListRow + i, 58, kValue);
  progress.lastFilePercent = filePercent;
  // The watchdog itself cannot run here: its warning would go into the
  // protocol's stream. Its cell in the status rows keeps moving.
  ShowTimeLeft(door, false);
  Present(door, progress, false);
}

}  // namespace

void TransferStatusHook(Door& door, const DownloadQueue& queue, TransferProgress& progress,
                        TransferEngine& engine, bool starting, bool ending) {
  if (starting)
    OpenWindow(door, queue, progress);
  else if (ending)
    CloseWindow(door, progress);
  else if (progress.windowOpen)
    UpdateWindow(door, progress, engine);
}

void DrawBatchList(Door& door, const DownloadQueue& queue, const TransferProgress& progress) {
  // The list belongs to the window; drawn without it, it would land on the
  // caller's text.
  if (!progress.windowOpen) return;
  ScreenWriter& w = door.writer;
  int first = progress.currentFile;
  int last = std::min(first + kListRows - 1, static_cast<int>(queue.count));
  int r = 1;
  for (int j = std::max(first, 1); j <= last; ++j, ++r) {
    int row = r + kFirstListRow - 1;
    if (j != first)
      w.WriteAt(
          "# " + PadLeft(NumberText(j), ' ', 2) + " of " + PadLeft(NumberText(queue.count), ' ', 2),
          row, 13, kLabel);
    w.WriteAt("[            ]", row, 26, kLabel);
    // Cut to the brackets: a long name must not run over the figures.
    w.WriteAt(PadRight(Cut(FileNameOf(queue.Entry(j).path), 12), ' ', 12), row, 27, kValue);
  }
  for (; r <= kListRows; ++r) w.WriteAt(std::string(27, ' '), r + kFirstListRow - 1, 13, kValue);
}

}  // namespace tarnell
