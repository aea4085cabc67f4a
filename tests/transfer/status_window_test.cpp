// The sysop's transfer window, driven by a scripted engine: its frame and
// texts, the figures (rate, efficiency, bars, file figures), the batch list,
// the status line's pace, and the screen under it coming back whole.
#include "transfer/status_window.h"

#include <gtest/gtest.h>

#include <array>

#include "door/fake_platform.h"
#include "serial/fake_port.h"
#include "support/clock_text.h"
#include "support/text.h"
#include "tests/common/temp_dir.h"
#include "tests/transfer/fake_engine.h"

namespace tarnell {
namespace {

using Cells = Screen::CellArray;

std::string Trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

struct WindowTest : ::testing::Test {
  FakeDoor f;
  DownloadQueue queue;
  TransferProgress progress;
  FakeEngine engine{f.clock, ProtocolKind::kZmodem, true};

  WindowTest() {
    f.door.program.name = "Quillan";
    f.door.call.charsPerSecond = 960;
    QueueSetup(queue, 10);
    QueueAdd(queue, "/node/LEDG1221.ZIP", 100000);
    progress.currentFile = 1;
  }
  void Open() { TransferStatusHook(f.door, queue, progress, engine, true, false); }
  void Update() { TransferStatusHook(f.door, queue, progress, engine, false, false); }
  void Close() { TransferStatusHook(f.door, queue, progress, engine, false, true); }
  std::string Text(int row, int col, int len) { return f.screen.RowText(row, col, len); }
  uint8_t Attr(int row, int col) { return f.screen.At(row, col).attr; }
};

TEST_F(WindowTest, OpensFramedWithItsTextsAndClosesLeavingTheScreenAsItWas) {
  // Caller's text in the console window and the sysop's status rows.
  for (int r = 1; r <= 23; ++r)
    for (int c = 1; c <= 80; ++c)
      f.screen.At(r, c) = Cell{static_cast<uint8_t>('a' + (r + c) % 26), static_cast<uint8_t>(r)};
  f.door.writer.FillBox(1, 24, 80, 25, ' ', 0x1E);
  f.door.writer.WriteCodedAt("@1F User: @1EJOHN SMITH", 24, 1);
  // The time left as the watchdog last drew it; the window keeps it moving.
  f.door.watch.lastShownSeconds = SecondsLeft(f.clock, f.door.watch.callTimer);
  f.door.writer.WriteAt(DurationText(f.door.watch.lastShownSeconds), 24, 71, 0x1E);
  f.screen.SetAttr(0x4E);
  Cells before = f.screen.Cells();

  Open();
  EXPECT_EQ(Text(2, 28, 25), " Quillan Download Active ");
  EXPECT_EQ(Attr(2, 28), 0x1F);
  EXPECT_EQ(f.screen.At(2, 10).ch, 0xD5);
  EXPECT_EQ(f.screen.At(21, 69).ch, 0xBE);
  EXPECT_EQ(Text(21, 22, 37), " Press <CTRL> PgDn to abort transfer ");
  EXPECT_EQ(Text(4, 13, 46), "Protocol  :                   File  time left:");
  EXPECT_EQ(Text(5, 13, 46), "Throughput:                   Batch time left:");
  EXPECT_EQ(Text(6, 13, 46), "AutoLogOff:                   Elasped time   :");
  EXPECT_EQ(Text(8, 13, 7), "File  :");
  EXPECT_EQ(Text(9, 13, 7), "Batch :");
  EXPECT_EQ(Text(10, 13, 7), "Status:");
  EXPECT_EQ(Text(12, 13, 9), "Sending \xAF");
  EXPECT_EQ(Attr(4, 13), 0x1E);
  EXPECT_EQ(Text(8, 21, 40), std::string(40, '\xB0'));
  EXPECT_EQ(Text(9, 21, 40), std::string(40, '\xB0'));
  EXPECT_EQ(Attr(8, 21), 0x1F);
  const char* labels[] = {"File size   :", "Bytes sent  :", "Bytes left  :", "Block size  :",
                          "Total blocks:", "Blocks left :", "Block errors:", "File  errors:"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(f.screen.At(12 + i, 42).ch, 0xB3);
    EXPECT_EQ(Attr(12 + i, 42), 0x1E);
    EXPECT_EQ(Text(12 + i, 44, 13), labels[i]);
  }
  EXPECT_EQ(Text(12, 26, 14), "[LEDG1221.ZIP]");
  EXPECT_EQ(Attr(22, 12), 0x08);  // the shadow
  EXPECT_EQ(Attr(3, 71), 0x08);
  // No figures before the first update.
  EXPECT_EQ(Text(4, 60, 8), "        ");

  engine.SetFigures(100000, 50000, 182);
  Update();
  EXPECT_EQ(Text(4, 25, 14), "Zmodem (CRC16)");

  Close();
  Cells after = f.screen.Cells();
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i], before[i]) << "row " << i / 80 + 1 << " column " << i % 80 + 1;
  EXPECT_EQ(f.screen.Attr() & 0xF0, 0);  // background back to black
}

TEST_F(WindowTest, RateAndEfficiency) {
  struct Case {
    int64_t sent, ticks;
    uint16_t cps;
    std::string shown;
  } cases[] = {
      {5000, 0, 960, std::string(15, ' ')},  // nothing measured yet
      {5000, 9, 960, std::string(15, ' ')},  // still within the first half second
      {0, 182, 960, std::string(15, ' ')},   // nothing has moved
      {9600, 182, 1215, "960 CPS 79%    "},
      {9600, 182, 0, "960 CPS ?%     "},    // no line rate known
      {9600, 273, 960, "640 CPS 67%    "},  // 15 s: no rounding to whole seconds
      // Faster than the drop file's rate: the rate as measured, the line full.
      {47000, 182, 3840, "4700 CPS 100%  "},
  };
  Open();
  for (const Case& c : cases) {
    f.door.call.charsPerSecond = c.cps;
    engine.SetFigures(100000, c.sent, c.ticks);
    Update();
    EXPECT_EQ(Text(5, 25, 15), c.shown) << c.sent << " " << c.ticks;
  }
}

TEST_F(WindowTest, BarsAndFileFigures) {
  struct Case {
    int64_t size, sent;
    int dark;
    std::string percent;
  } cases[] = {
      {1000, 500, 20, " 50%"},  {1000, 1000, 40, "100%"},
      {1000, 1050, 40, "100%"},                     // never past the file's end
      {1000, 0, 0, "  0%"},     {0, 0, 0, "  0%"},  // no file yet
  };
  Open();
  for (const Case& c : cases) {
    engine.SetFigures(c.size, c.sent, 182);
    Update();
    std::string bar = Text(8, 21, 40);
    EXPECT_EQ(bar, std::string(c.dark, '\xB2') + std::string(40 - c.dark, '\xB0')) << c.sent;
    EXPECT_EQ(Text(8, 62, 4), c.percent);
    if (c.dark) {
      EXPECT_EQ(Attr(8, 21), 0x1E);
    }
  }
  auto figures = [&] {
    std::vector<std::string> shown;
    for (int row = 12; row <= 19; ++row) shown.push_back(Trimmed(Text(row, 58, 9)));
    return shown;
  };
  using Shown = std::vector<std::string>;
  // Before any byte has left: nothing sent, the whole file left.
  engine.SetFigures(4096, 0, 0);
  engine.SetErrors(2, 5);
  Update();
  EXPECT_EQ(figures(), (Shown{"4096", "0", "4096", "1024", "4", "4", "2", "5"}));
  // A short last block is a block too: 37,700 bytes are 295 blocks of 128.
  engine.SetBlockSize(128);
  engine.SetErrors(0, 0);
  engine.SetFigures(37700, 0, 0);
  Update();
  EXPECT_EQ(figures(), (Shown{"37700", "0", "37700", "128", "295", "295", "0", "0"}));
  engine.SetFigures(37700, 37650, 0);
  Update();
  EXPECT_EQ(figures(), (Shown{"37700", "37650", "50", "128", "295", "1", "0", "0"}));
  // No file yet: no size.
  engine.SetFigures(0, 0, 0);
  Update();
  EXPECT_EQ(figures(), (Shown{"0", "0", "0", "128", "0", "0", "0", "0"}));
  EXPECT_EQ(Text(6, 25, 3), "NO ");
}

TEST_F(WindowTest, TimesAndTheBatchBar) {
  QueueAdd(queue, "/node/SECOND.ZIP", 100000);  // 200000 in all
  Open();
  progress.batchDoneBytes = 100000;  // the first file is through
  progress.batchSeconds = 30;
  engine.SetFigures(100000, 25000, 182);  // 10 s, 2500 a second
  Update();
  EXPECT_EQ(Text(4, 60, 8), "00:00:30");  // 75000 left at 2500
  EXPECT_EQ(Text(5, 60, 8), "00:00:30");
  EXPECT_EQ(Text(6, 60, 8), "00:00:40");
  EXPECT_EQ(Text(9, 21, 25), std::string(25, '\xB2'));  // 62.5 % rounds to 63: 25 cells
  EXPECT_EQ(Text(9, 62, 4), " 63%");
}

TEST_F(WindowTest, TheBatchListFollowsTheCurrentFile) {
  DownloadQueue ten;
  QueueSetup(ten, 10);
  for (int i = 1; i <= 10; ++i)
    QueueAdd(ten, "/node/FILE" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".ZIP", 10);
  progress.currentFile = 3;
  TransferStatusHook(f.door, ten, progress, engine, true, false);
  EXPECT_EQ(Text(12, 13, 27), "Sending \xAF    [FILE03.ZIP  ]");
  for (int j = 4; j <= 10; ++j) {
    int row = j + 9;
    std::string n = (j < 10 ? " " : "") + std::to_string(j);
    EXPECT_EQ(Text(row, 13, 27),
              "# " + n + " of 10   [FILE" + (j < 10 ? "0" : "") + std::to_string(j) + ".ZIP  ]")
        << row;
    EXPECT_EQ(Attr(row, 13), 0x1E);
    EXPECT_EQ(Attr(row, 27), 0x1F);
  }
  // Files 9 and 10 left: two rows, the rest blank.
  progress.currentFile = 9;
  DrawBatchList(f.door, ten, progress);
  EXPECT_EQ(Text(12, 26, 14), "[FILE09.ZIP  ]");
  EXPECT_EQ(Text(13, 13, 10), "# 10 of 10");
  EXPECT_EQ(Text(14, 13, 27), std::string(27, ' '));
  // All sent: every row blank, the sending label too.
  progress.currentFile = 11;
  DrawBatchList(f.door, ten, progress);
  for (int row = 12; row <= 19; ++row) EXPECT_EQ(Text(row, 13, 27), std::string(27, ' '));
  EXPECT_EQ(f.screen.At(12, 42).ch, 0xB3);  // the figures' side is untouched
}

TEST_F(WindowTest, StatusLineEveryFewSecondsOrAtOnceOnAProblem) {
  f.clock.SetStart({2026, 12, 21, 23, 43, 10});  // the fake clock starts at 23:59:50
  Open();
  engine.SetFigures(100000, 1000, 20);
  Update();
  EXPECT_EQ(Text(10, 21, 48), std::string(48, ' '));  // not yet
  f.clock.Advance(1000);
  Update();
  EXPECT_EQ(Text(10, 21, 48), "Ok" + std::string(46, ' '));
  f.door.writer.WriteAt("xx", 10, 21, 0x1F);
  f.clock.Advance(1000);
  Update();
  EXPECT_EQ(Text(10, 21, 2), "xx");  // rewritten at most every three seconds
  engine.SetStatus(KitCode::kBlockRetry);
  Update();
  EXPECT_EQ(Text(10, 21, 48), PadRight("Block error, resending", ' ', 48));
  engine.SetStatus(KitCode::kOk);
  f.clock.Advance(2000);
  Update();
  EXPECT_EQ(Text(10, 21, 2), "Bl");
  f.clock.Advance(1000);
  Update();
  EXPECT_EQ(Text(10, 21, 48), "Ok" + std::string(46, ' '));
  // Past midnight the clock restarts at 0: the line keeps being refreshed.
  f.door.writer.WriteAt("xx", 10, 21, 0x1F);
  f.clock.Advance(7000);  // 00:00:02
  Update();
  EXPECT_EQ(Text(10, 21, 2), "Ok");
  f.door.writer.WriteAt("xx", 10, 21, 0x1F);
  f.clock.Advance(3000);
  Update();
  EXPECT_EQ(Text(10, 21, 2), "Ok");
}

TEST_F(WindowTest, TheBarBackgroundsComeBackWhenTheFileStartsAgain) {
  Open();
  engine.SetFigures(1000, 1000, 182);
  Update();
  engine.SetFigures(1000, 250, 182);  // a new file, or the receiver asked for a resend
  Update();
  EXPECT_EQ(Text(8, 21, 40), std::string(10, '\xB2') + std::string(30, '\xB0'));
}

// The real senders while the caller's receiver has not answered yet, long
// after the machine started (the fake clock's zero is 16 minutes back):
// nothing has elapsed, no rate or time left is made up, the bars are empty,
// and XMODEM, which knows its file already, counts its blocks rightly.
TEST_F(WindowTest, TheSendersFiguresBeforeTheReceiverAnswers) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TransferEngine>(Port&)> make;
    std::vector<std::string> figures;
  } cases[] = {
      {"XMODEM",
       [&](Port& p) { return XmodemInit(p, f.clock, DiskFiles(), false, false); },
       {"37700", "0", "37700", "128", "295", "295", "0", "0"}},
      {"ZMODEM",
       [&](Port& p) { return ZmodemInit(p, f.clock, DiskFiles()); },
       {"0", "0", "0", "1024", "0", "0", "0", "0"}},
  };
  qtest::TempDir dir;
  std::string path = dir.Write("LEDG1221.ZIP", std::string(37700, 'z'));
  queue = DownloadQueue{};
  QueueSetup(queue, 1);
  QueueAdd(queue, path, 37700);
  f.door.call.charsPerSecond = 3840;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort& port = f.Remote();  // nobody answers
    const int64_t giveUpAt = f.clock.MonotonicMs() + 5000;
    port.SetAbortHook([&] { return f.clock.MonotonicMs() >= giveUpAt; });
    auto sender = c.make(port);
    ASSERT_TRUE(sender);
    sender->SetFileName(path);
    sender->SetNextFileHook([&](TransferEngine&, std::string& name) {
      name = path;
      return true;
    });
    progress = TransferProgress{};
    progress.currentFile = 1;
    // The window's last look, just before it closes.
    std::vector<std::string> rows;
    sender->SetStatusHook([&](TransferEngine& e, bool starting, bool ending) {
      if (ending)
        for (int row = 4; row <= 19; ++row) rows.push_back(Text(row, 13, 56));
      TransferStatusHook(f.door, queue, progress, e, starting, ending);
    });
    sender->Transmit();
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0].substr(47, 8), "        ") << rows[0];    // file time left
    EXPECT_EQ(Trimmed(rows[1].substr(12, 15)), "") << rows[1];  // throughput
    EXPECT_EQ(rows[1].substr(47, 8), "        ") << rows[1];    // batch time left
    EXPECT_EQ(rows[2].substr(47, 8), "00:00:00") << rows[2];    // elapsed
    EXPECT_EQ(rows[4].substr(49, 4), "  0%") << rows[4];        // file bar
    EXPECT_EQ(rows[5].substr(49, 4), "  0%") << rows[5];        // batch bar
    std::vector<std::string> figures;
    for (int i = 8; i < 16; ++i)
      figures.push_back(Trimmed(rows[static_cast<size_t>(i)].substr(45, 9)));
    EXPECT_EQ(figures, c.figures);
  }
}

}  // namespace
}  // namespace tarnell
