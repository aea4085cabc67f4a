// The transfer run with scripted senders: the protocol choice rules, the
// time check, the sender set-up for each protocol, the hooks and the result
// lines, and the local copy (with a disk that fills up).
#include "transfer/transfer_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "door/fake_platform.h"
#include "tests/common/temp_dir.h"
#include "tests/transfer/fake_engine.h"

namespace tarnell {
namespace {

// What the caller's terminal shows of the bytes: colour and cursor
// sequences removed.
std::string Plain(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      // i moves to the first parameter byte, the loop below stops on the final byte ('@' to '~'),
      // and the for's own ++i steps over that. "\x1b[1;33mHi" comes out as "Hi"; a sequence cut
      // off by the end of the text is dropped, and an escape with no '[' after it is kept.
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What one sender was, kept after the sender is gone. kind, oneK and gMode are filled in when
// kit.make runs; the other fields hold their defaults until the engine is destroyed and its
// whenDone copies them over, so they mean something only after the run.
struct MadeEngine {
  char kind = 0;  // X, Y or Z
  bool oneK = false, gMode = false;
  int64_t lineRate = 0;
  bool recovery = false;
  bool nextFileHook = false;
  std::string fileName;
  std::vector<std::string> sent;
};

// Runs RunDownload with FakeEngines in place of the real senders. The kit's make adds one
// MadeEngine for each engine it hands out, so the size of made tells how many senders a run used;
// a test that runs in a loop clears it between rounds.
struct RunTest : ::testing::Test {
  FakeDoor f;
  // Null until Remote() is called. EnterLater() and Caller() dereference it, so only tests with a
  // remote caller may use them.
  FakePort* line = nullptr;
  DownloadQueue queue;
  TransferProgress progress;
  qtest::TempDir dir;
  std::vector<MadeEngine> made;
  // Adjusts each new engine (its script, outcomes) before the door uses it.
  std::function<void(FakeEngine&, size_t index)> configure;
  // Anything but kOk makes kit.make fail with this code before an engine is built or recorded.
  KitCode initStatus = KitCode::kOk;
  TransferKit kit;

  RunTest() {
    f.door.program.name = "Quillan";
    f.door.call.baudRate = 38400;
    f.door.call.charsPerSecond = 3840;
    f.door.call.defaultProtocol = 'Z';
    // Set-up takes effect once per queue. A test that needs another capacity assigns a fresh
    // DownloadQueue first and then sets that one up.
    QueueSetup(queue, 3);
    kit.make = [this](const ProtocolInfo& p, Port&,
                      Clock&) -> Result<std::unique_ptr<TransferEngine>, KitCode> {
      if (initStatus != KitCode::kOk) return Failed(initStatus);
      char kind = p.family == SenderFamily::kXmodem   ? 'X'
                  : p.family == SenderFamily::kYmodem ? 'Y'
                                                      : 'Z';
      // Only the X family is made without batch: such an engine sends the one file name it was
      // given, while Y and Z ask the next-file hook until it says no.
      auto e = std::make_unique<FakeEngine>(f.clock, p.kind, kind != 'X');
      // The callback keeps an index, not a reference: an XMODEM run adds an engine per file, and
      // the vector may move its elements as it grows.
      size_t index = made.size();
      MadeEngine m;
      m.kind = kind;
      m.oneK = p.oneK;
      m.gMode = p.gMode;
      made.push_back(m);
      // Called from the engine's destructor, the last moment its figures can be read. It captures
      // this, so an engine must not outlive the fixture.
      e->whenDone = [this, index](const FakeEngine& en) {
        MadeEngine& done = made[index];
        done.lineRate = en.LineRate();
        done.recovery = en.Recovery();
        done.nextFileHook = en.HasNextFileHook();
        done.fileName = en.FileName();
        done.sent = en.sentNames;
      };
      // Comes after whenDone is set, so that a test can wrap the recording callback instead of
      // losing it.
      if (configure) configure(*e, index);
      return std::unique_ptr<TransferEngine>(std::move(e));
    };
  }

  FakePort& Remote() {
    line = &f.Remote();
    return *line;
  }
  // Writes a real file of that size, because FakeEngine stats the path and takes the size from the
  // disk; the queue's byte total then agrees with what is sent. Returns the full path, which is
  // what the engines record. QueueAdd's answer is not looked at, so a test must stay within the
  // queue's capacity.
  std::string Queue(const std::string& name, size_t bytes) {
    std::string path = dir.Write(name, std::string(bytes, 'q'));
    QueueAdd(queue, path, static_cast<int64_t>(bytes));
    return path;
  }
  // The caller presses Enter a while after the run's end, for the prompt.
  void EnterLater() { line->Feed("\r", f.clock.MonotonicMs() + 60000); }
  void Run() { RunDownload(f.door, queue, progress, kit); }
  std::string Caller() { return Plain(line->Output()); }
};

// --- protocol choice ---

TEST_F(RunTest, DefaultLetters) {
  // Q and Enter count as valid defaults too: they mean no protocol, so null comes back without a
  // menu, unlike a letter that is refused.
  struct Case {
    char letter;
    const ProtocolInfo* protocol;
  } silent[] = {{'Z', &ProtocolOf(ProtocolKind::kZmodem)},
                {'X', &ProtocolOf(ProtocolKind::kXmodem)},
                {'Q', nullptr},
                {'\r', nullptr}};
  Remote();
  for (const Case& c : silent) {
    f.door.call.defaultProtocol = c.letter;
    EXPECT_EQ(ChooseProtocol(f.door), c.protocol) << c.letter;
    EXPECT_EQ(line->Output(), "") << c.letter;  // no menu, no message
    EXPECT_EQ(f.door.call.defaultProtocol, c.letter);
  }
  // A letter the door does not know, or one in lower case: the menu, and
  // from then on the menu for the rest of the call.
  for (char refused : {'K', 'z', '\x1a'}) {
    f.door.call.defaultProtocol = refused;
    line->TakeOutput();
    line->Feed("y");  // keys from the menu are upper-cased
    EXPECT_EQ(ChooseProtocol(f.door), &ProtocolOf(ProtocolKind::kYmodem)) << refused;
    EXPECT_TRUE(Has(Caller(), "Please select a protocol:")) << refused;
    // The refused letter has been replaced by N, which brings up the menu each time. The Enter and
    // q checks after the loop rely on this, as they set no default of their own.
    EXPECT_EQ(f.door.call.defaultProtocol, 'N');
  }
  line->TakeOutput();
  line->Feed("\r");
  EXPECT_EQ(ChooseProtocol(f.door), nullptr);
  EXPECT_TRUE(Has(Caller(), "Please select a protocol:"));
  line->Feed("q");
  EXPECT_EQ(ChooseProtocol(f.door), nullptr);
}

TEST_F(RunTest, TheMenuOffersTheGModesOnlyWithErrorCorrection) {
  Remote();
  f.door.call.defaultProtocol = 'N';
  // One feed is enough for both keys: F is refused and the menu goes on reading, so Z is the
  // answer.
  line->Feed("FZ");
  EXPECT_EQ(ChooseProtocol(f.door), &ProtocolOf(ProtocolKind::kZmodem));
  // The raw bytes are kept here, since Plain() would strip the cursor-left sequence looked for
  // below.
  std::string out = line->Output();
  EXPECT_FALSE(Has(out, "Xmodem1K/G"));
  EXPECT_TRUE(Has(Plain(out), "Select [X C O Y Z] ? "));
  // F was echoed, refused, and stepped back over; the menu is not repeated.
  size_t f1 = out.find("F", out.find("Select"));
  ASSERT_NE(f1, std::string::npos);
  EXPECT_TRUE(Has(out.substr(f1), "\x1b[D"));
  // The first and the last find meet at the same place, so the heading was written once.
  EXPECT_EQ(out.find("Please select"), out.rfind("Please select"));

  f.door.call.errorCorrecting = true;
  line->TakeOutput();
  line->Feed("g");
  EXPECT_EQ(ChooseProtocol(f.door), &ProtocolOf(ProtocolKind::kYmodemG));
  EXPECT_TRUE(Has(Caller(), "[F] Xmodem1K/G   [G] Ymodem/G     \r\n\r\nSelect [X C O Y Z F G] ? "));
  f.door.call.defaultProtocol = 'F';
  EXPECT_EQ(ChooseProtocol(f.door), &ProtocolOf(ProtocolKind::kXmodem1KG));
}

// The one table: each key, the name the caller is told, the sender it
// makes, and the G modes only with error correction.
TEST_F(RunTest, ProtocolKeysAndNames) {
  // X and C differ here only in the name told to the caller. MadeEngine does not record the check
  // type, so this table does not tell their senders apart.
  struct Row {
    char key;
    std::string name;
    char sender;
    bool oneK, gMode;
  } rows[] = {{'X', "Xmodem", 'X', false, false},  {'C', "Xmodem CRC", 'X', false, false},
              {'O', "Xmodem1K", 'X', true, false}, {'Y', "Ymodem", 'Y', true, false},
              {'Z', "Zmodem", 'Z', false, false},  {'F', "Xmodem1K/G", 'X', true, true},
              {'G', "Ymodem/G", 'Y', true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    made.clear();
    Remote();
    queue = DownloadQueue{};
    QueueSetup(queue, 1);
    Queue("A.ZIP", 300);
    f.door.call.defaultProtocol = r.key;
    // Set for every row because F and G are refused without it; the other keys give the same
    // sender either way.
    f.door.call.errorCorrecting = true;
    EnterLater();
    Run();
    EXPECT_TRUE(Has(Caller(), "Get ready to receive 1 file(s) via " + r.name + "\r\n")) << Caller();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, r.sender);
    EXPECT_EQ(made[0].oneK, r.oneK);
    EXPECT_EQ(made[0].gMode, r.gMode);
  }
  EXPECT_EQ(ProtocolForKey('F', false), nullptr);
  EXPECT_EQ(ProtocolForKey('G', false), nullptr);
  // Lower case is refused even with error correction: the menu upper-cases a key before looking it
  // up, while a default letter is looked up as it stands.
  EXPECT_EQ(ProtocolForKey('z', true), nullptr);
}

// --- the time check ---

TEST_F(RunTest, AnEstimateEqualToTheTimeLeftPassesOneSecondMoreRefuses) {
  Remote();
  f.door.watch.callTimer = StartTimer(f.clock, 600);
  int64_t left = SecondsLeft(f.clock, f.door.watch.callTimer);
  f.door.call.defaultProtocol = 'Q';  // stop right after the check
  // Set by hand, so that no file of this size has to be written. With 600 seconds left, 600 * 3840
  // = 2,304,000 bytes take exactly the 10 minutes and 0 seconds expected below.
  queue.totalBytes = left * 3840;     // the queue as the check sees it
  queue.count = 1;
  queue.Entry(1).path = "/nowhere/A.ZIP";
  Run();
  std::string out = Caller();
  EXPECT_TRUE(Has(out, "Estimated transfer time: 10 minutes(s), 0 seconds(s).")) << out;
  EXPECT_TRUE(Has(out, "Time left in call      : 10 minutes(s), 0 seconds(s)."));
  EXPECT_FALSE(Has(out, "Insufficient"));

  line->TakeOutput();
  // One second's worth more: 601 * 3840 = 2,307,840 bytes no longer fit in 600 seconds.
  queue.totalBytes = (left + 1) * 3840;
  EnterLater();
  f.door.call.defaultProtocol = 'Z';
  Run();
  out = Caller();
  EXPECT_TRUE(Has(out, "\r\n\r\nInsufficient time left, please edit queued file(s).\r\n"));
  EXPECT_TRUE(Has(out, "Press [ENTER] to continue? "));
  // The refusal comes before any sender is made, and the queue is left for the caller to edit.
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(queue.count, 1);
}

TEST_F(RunTest, AnUnknownLineRateGivesNoEstimateAndNoRefusal) {
  Remote();
  f.door.call.charsPerSecond = 0;
  f.door.call.defaultProtocol = 'Q';
  Queue("BIG.ZIP", 100);
  // 2^40 bytes would take some 286 million seconds at the fixture's usual 3840 a second, so the
  // missing refusal shows that the check was skipped and not merely passed.
  queue.totalBytes = int64_t{1} << 40;
  Run();
  EXPECT_TRUE(Has(Caller(), "Estimated transfer time: unknown\r\n"));
  EXPECT_FALSE(Has(Caller(), "Insufficient"));
}

// --- sending ---

TEST_F(RunTest, ZmodemSendsTheQueueAndReportsEachFile) {
  Remote();
  std::string path = Queue("LEDG1221.ZIP", 5000);
  // The file takes two seconds of the fake clock and the results wait three more, so an Enter due
  // in a minute is still to come when the prompt appears.
  EnterLater();
  Run();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].kind, 'Z');
  EXPECT_TRUE(made[0].recovery);
  EXPECT_EQ(made[0].lineRate, 38400);
  EXPECT_TRUE(made[0].nextFileHook);
  EXPECT_EQ(made[0].sent, std::vector<std::string>{path});
  // The engine's last tick figure is 2000 * 182 / 10000 = 36, a little under two seconds at 18.2
  // ticks a second. The result line counts whole seconds, so it shows 5000 / 2 and not the 2,527
  // that the unrounded time would give.
  std::string out = Caller();
  EXPECT_TRUE(Has(out, "\r\n\r\nGet ready to receive 1 file(s) via Zmodem\r\n")) << out;
  // 5000 bytes in 36 ticks (2 s).
  EXPECT_TRUE(Has(out, "\r\nLEDG1221.ZIP - SUCCESSFUL! CPS = 2,500\r\n")) << out;
  EXPECT_TRUE(Has(out, "Press [ENTER] to continue? "));
  EXPECT_EQ(queue.count, 0);
  EXPECT_EQ(queue.totalBytes, 0);
  // One past the single entry: each finished file moves the position on, and a position beyond the
  // count ends the batch.
  EXPECT_EQ(progress.currentFile, 2);
  EXPECT_NE(f.screen.Shape(), Screen::CursorShape::kHidden);
  // The window is gone and the abort test stays on the line.
  EXPECT_EQ(f.door.writer.SavedCount(), 0u);
  EXPECT_FALSE(line->AbortRequested());
  f.keyboard.PressExtended(kScanCtrlPgDn);
  EXPECT_TRUE(line->AbortRequested());
}

// A window the sysop set that is no number: the download goes on without
// one, and the sysop hears so, once per ZMODEM run and never for XMODEM.
TEST_F(RunTest, AZmodemWindowThatIsNoNumberIsToldToTheSysop) {
  // "64K" must draw no message: a number with that suffix is accepted. The last case shows that a
  // bad value is not reported when no ZMODEM sender is made.
  struct Case {
    const char* value;  // nullptr: not set
    char protocol;
    bool told;
  } cases[] = {
      {"lots", 'Z', true}, {"64K", 'Z', false}, {nullptr, 'Z', false}, {"lots", 'X', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "unset") + " " + c.protocol);
    std::vector<std::string> sysop;
    f.door.platform.sysopLog = [&](std::string_view t) { sysop.emplace_back(t); };
    if (c.value)
      setenv(kZmodemWindowVariable, c.value, 1);
    else
      unsetenv(kZmodemWindowVariable);
    Remote();
    f.door.call.defaultProtocol = c.protocol;
    Queue("LEDG1221.ZIP", 500);
    EnterLater();
    Run();
    // The environment belongs to the whole process, so the variable must not stay set for the
    // tests that follow.
    unsetenv(kZmodemWindowVariable);
    const std::string told = "TARNELL_ZMODEM_WINDOW is no number of bytes; no window is used";
    EXPECT_EQ(std::count(sysop.begin(), sysop.end(), told), c.told ? 1 : 0);
    EXPECT_EQ(queue.count, 0);  // sent all the same
  }
}

// The caller hangs up a second into the three-second pause before the
// results: the pause ends with the line, and so does the door (headless, no
// second for "No Carrier.").
TEST_F(RunTest, AHangUpDuringTheResultPauseEndsTheDoorAtOnce) {
  Remote();
  Queue("LEDG1221.ZIP", 5000);
  int64_t doneAt = -1;
  configure = [&](FakeEngine& e, size_t) {
    // The fixture's callback is kept and called first, so the engine is still recorded. It is
    // captured by value below, because this local is gone by the time the engine is destroyed.
    auto record = e.whenDone;
    e.whenDone = [&, record](const FakeEngine& en) {
      record(en);
      // The engine is destroyed when its transmit is over, so this marks the end of the sending,
      // and the hang-up a second later falls inside the pause.
      doneAt = f.clock.MonotonicMs();
      line->HangUp(doneAt + 1000);
    };
  };
  EXPECT_THROW(Run(), DoorExit);
  ASSERT_GE(doneAt, 0);
  // Exactly 1000 ms, not 3000: the pause watches the line while it waits and adds no time of its
  // own after the hang-up.
  EXPECT_EQ(f.clock.MonotonicMs() - doneAt, 1000);
  EXPECT_FALSE(Has(Caller(), "SUCCESSFUL!"));
}

TEST_F(RunTest, AFailedFileStaysQueuedASkippedOneToo) {
  Remote();
  QueueSetup(queue, 3);
  Queue("ONE.ZIP", 100);
  Queue("TWO.ZIP", 100);
  Queue("THREE.ZIP", 100);
  configure = [](FakeEngine& e, size_t) {
    // In the fake only kFileFailed ends the batch, so the skipped first file does not keep TWO.ZIP
    // from being sent.
    e.outcome = {LogEvent::kFileSkipped, LogEvent::kFileSent, LogEvent::kFileFailed};
  };
  EnterLater();
  Run();
  std::string out = Caller();
  EXPECT_TRUE(Has(out, "\r\nONE.ZIP      Failed.\r\n") || Has(out, "\r\nONE.ZIP      Failed."))
      << out;
  // Names are padded to twelve columns and a space follows: TWO.ZIP has seven characters, so six
  // spaces stand before the dash.
  EXPECT_TRUE(Has(out, "\r\nTWO.ZIP      - SUCCESSFUL! CPS = "));
  EXPECT_TRUE(Has(out, "\r\nTHREE.ZIP    Failed."));
  EXPECT_FALSE(Has(out, "Not found on disk"));
  ASSERT_EQ(queue.count, 2);
  EXPECT_EQ(FileNameOf(queue.Entry(1).path), "ONE.ZIP");
  // THREE.ZIP was third and moved down when TWO.ZIP left, so the total is 100 + 100 bytes.
  EXPECT_EQ(FileNameOf(queue.Entry(2).path), "THREE.ZIP");
  EXPECT_FALSE(queue.Entry(1).sentOk);
  EXPECT_EQ(queue.totalBytes, 200);
}

TEST_F(RunTest, AFileGoneFromDiskEndsTheBatchThere) {
  Remote();
  f.door.call.defaultProtocol = 'Y';
  // The file is queued while it exists and removed right after, so the next-file hook still names
  // it. The fake's stat then fails, which sets kFileNotFound and ends the batch without a log
  // event for the file.
  std::string path = Queue("GONE.ZIP", 100);
  ::unlink(path.c_str());
  EnterLater();
  Run();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].kind, 'Y');
  EXPECT_TRUE(made[0].oneK);
  EXPECT_FALSE(made[0].gMode);
  EXPECT_TRUE(made[0].sent.empty());
  EXPECT_TRUE(Has(Caller(), "\r\nGONE.ZIP     Failed.  Not found on disk.\r\n"));
  EXPECT_EQ(queue.count, 1);
}

TEST_F(RunTest, TheXmodemFamilyHasOneSenderPerFile) {
  struct Case {
    char letter;
    bool errorCorrecting, oneK, gMode;
  } cases[] = {{'X', false, false, false},
               {'C', false, false, false},
               {'O', false, true, false},
               {'F', true, true, true}};
  for (const Case& c : cases) {
    made.clear();
    Remote();
    queue = DownloadQueue{};
    QueueSetup(queue, 2);
    std::string a = Queue("A.ZIP", 300);
    std::string b = Queue("B.ZIP", 400);
    f.door.call.defaultProtocol = c.letter;
    f.door.call.errorCorrecting = c.errorCorrecting;
    EnterLater();
    Run();
    // One XMODEM session carries one file, so two files need two senders. Each gets its name
    // directly and no next-file hook.
    ASSERT_EQ(made.size(), 2u) << c.letter;
    for (const MadeEngine& m : made) {
      EXPECT_EQ(m.kind, 'X');
      EXPECT_EQ(m.oneK, c.oneK) << c.letter;
      EXPECT_EQ(m.gMode, c.gMode) << c.letter;
      EXPECT_FALSE(m.nextFileHook);
    }
    EXPECT_EQ(made[0].fileName, a);
    EXPECT_EQ(made[1].fileName, b);
    std::string out = Caller();
    EXPECT_TRUE(Has(out, "\r\nReady to send: A.ZIP       ")) << out;
    EXPECT_TRUE(Has(out, "\r\nReady to send: B.ZIP       "));
    EXPECT_TRUE(Has(out, "\r\nB.ZIP        - SUCCESSFUL! CPS = "));
    EXPECT_EQ(queue.count, 0);
  }
  // A file that fails stops the run: the next one is not tried.
  made.clear();
  Remote();
  queue = DownloadQueue{};
  QueueSetup(queue, 2);
  Queue("A.ZIP", 300);
  Queue("B.ZIP", 400);
  f.door.call.defaultProtocol = 'X';
  // Each sender would fail its only file, so a second attempt would show up as a second entry in
  // made.
  configure = [](FakeEngine& e, size_t) { e.outcome = {LogEvent::kFileFailed}; };
  EnterLater();
  Run();
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(queue.count, 2);
}

// A receiver's request is an answer to the prompt of its own session:
// keys typed after the protocol key, and what the receiver of the file
// before still sent, are gone when a sender starts.
TEST_F(RunTest, EachSenderStartsWithNothingWaitingInTheInput) {
  for (char letter : {'Y', 'X'}) {
    made.clear();
    Remote();
    queue = DownloadQueue{};
    QueueSetup(queue, 2);
    Queue("A.ZIP", 300);
    Queue("B.ZIP", 400);
    f.door.call.defaultProtocol = letter;
    std::vector<bool> inputWaiting;
    configure = [&](FakeEngine& e, size_t) {
      // onTransmit is the first thing Transmit() calls, so this sees the input just as the sender
      // finds it. The hook is set anew in each round because it captures that round's vector.
      e.onTransmit = [&](FakeEngine&) { inputWaiting.push_back(line->CharReady()); };
    };
    // Already waiting when the run starts. An XMODEM or YMODEM sender would take the C for the
    // receiver's request to begin with CRC.
    line->Feed("C\r");
    // Due one second into the first file, which takes two. For X it is therefore waiting before
    // the second sender starts, unless the door clears the input again between files.
    line->Feed("C\x06", f.clock.MonotonicMs() + 1000);  // during the first file
    EnterLater();
    Run();
    // X makes two senders and so two entries, Y a single one for the whole batch; each must have
    // found the input empty.
    EXPECT_EQ(inputWaiting, std::vector<bool>(letter == 'X' ? 2 : 1, false)) << letter;
    EXPECT_EQ(queue.count, 0) << letter;
  }
}

TEST_F(RunTest, ASenderThatCannotBeMadeMeansNoMemory) {
  Remote();
  Queue("A.ZIP", 10);
  initStatus = KitCode::kNoMemory;
  EXPECT_THROW(Run(), DoorExit);
  EXPECT_NE(f.screen.RowText(f.screen.CursorRow() - 1).find("Insufficient memory!!!"),
            std::string::npos);
}

TEST_F(RunTest, FileEventsMarkTheFileAndMoveOn) {
  Remote();
  QueueSetup(queue, 2);
  Queue("A.ZIP", 10);
  Queue("B.ZIP", 10);
  progress.currentFile = 1;
  // Built directly and not through the kit: the hooks are called by hand here, and nothing goes
  // into made.
  FakeEngine e(f.clock, ProtocolKind::kZmodem, true);
  // Ten ticks are about 0.55 seconds, which count as one whole second; hence the rate of
  // 10,000,000 and batchSeconds of 1 below.
  e.SetFigures(10000000, 10000000, 10);  // ten million bytes in a second
  FileEventHook(f.door, queue, progress, e, LogEvent::kFileStarts);
  EXPECT_EQ(progress.currentFile, 1);
  FileEventHook(f.door, queue, progress, e, LogEvent::kFileSent);
  EXPECT_TRUE(queue.Entry(1).sentOk);
  EXPECT_EQ(queue.Entry(1).cps, 10000000u);  // not cut to 16 bits
  EXPECT_EQ(progress.currentFile, 2);
  EXPECT_EQ(progress.batchDoneBytes, 10000000);
  EXPECT_EQ(progress.batchSeconds, 1);
  e.SetFigures(500, 0, 0);
  FileEventHook(f.door, queue, progress, e, LogEvent::kFileFailed);
  EXPECT_FALSE(queue.Entry(2).sentOk);
  // A failed file moves the position on as well; only sentOk tells the two outcomes apart.
  EXPECT_EQ(progress.currentFile, 3);
  std::string name = "unchanged";
  // Position 3 lies past the two entries, so the hook ends the batch and leaves the name as it
  // was.
  EXPECT_FALSE(NextFileHook(queue, progress, name));
  EXPECT_EQ(name, "unchanged");
  progress.currentFile = 2;
  EXPECT_TRUE(NextFileHook(queue, progress, name));
  EXPECT_EQ(FileNameOf(name), "B.ZIP");
}

// --- the local copy ---

// Fails the writes once `room` bytes are on the disk.
class FullDisk final : public FileOps {
 public:
  explicit FullDisk(size_t room) : room_(room) {}
  int Open(const char* p, int fl, mode_t m) override { return RealFileOps().Open(p, fl, m); }
  ssize_t Read(int fd, void* b, size_t n) override { return RealFileOps().Read(fd, b, n); }
  ssize_t Write(int fd, const void* b, size_t n) override {
    // Acts as write(2) does on a disk filling up. The write that crosses the limit stores what
    // still fits and returns the short count; the next one fails with ENOSPC. A copier thus has to
    // cope with a short write before it sees the error.
    if (room_ == 0) {
      errno = ENOSPC;
      return -1;
    }
    size_t put = std::min(n, room_);
    room_ -= put;
    return RealFileOps().Write(fd, b, put);
  }
  int Close(int fd) override { return RealFileOps().Close(fd); }

 private:
  size_t room_;
};

// Remote() is not called in these tests, so the run copies to a path typed by the sysop, and line
// stays null: the results are read from the screen, not through Caller().
struct LocalCopyTest : RunTest {
  // Read before the constructor's body changes directory. The destructor goes back there before
  // the base class's temporary directory is destroyed, so the process is not standing in it at
  // that point.
  std::string home = CurrentDirectory();
  LocalCopyTest() {
    EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    QueueSetup(queue, 2);
  }
  ~LocalCopyTest() override { [[maybe_unused]] int rc = ::chdir(home.c_str()); }
  // The sysop types the path once the prompt is there (keys typed ahead
  // would stop the output), and Enter at the prompt after the copy.
  void Answer(const std::string& path, bool enterPrompt = true) {
    // Both times count from the same moment: the path is due after one second and Enter after a
    // minute, so the two cannot change places. A run that shows no prompt passes false, so that no
    // key is left over.
    int64_t now = f.clock.MonotonicMs();
    f.keyboard.Type(path + "\r", now + 1000);
    if (enterPrompt) f.keyboard.Type("\r", now + 60000);
  }
  bool ScreenHas(const std::string& text) {
    for (int r = 1; r <= 25; ++r)
      if (Has(f.screen.RowText(r), text)) return true;
    return false;
  }
};

TEST_F(LocalCopyTest, CopiesIntoANewDirectoryWithMissingParents) {
  Queue("LEDG1221.ZIP", 70000);
  std::string target = dir.Path("Dl/new/Is");  // case kept, 34 characters
  Answer(target);
  Run();
  EXPECT_EQ(dir.Read("Dl/new/Is/LEDG1221.ZIP").size(), 70000u);
  EXPECT_TRUE(ScreenHas("Transfered: LEDG1221.ZIP"));
  EXPECT_EQ(queue.count, 0);
  // The copy may not leave the door in the target directory, since later relative paths start from
  // where it stands.
  EXPECT_EQ(CurrentDirectory(), dir.path() + "/");
  EXPECT_TRUE(made.empty());
}

TEST_F(LocalCopyTest, ARelativePathIsTakenFromWhereTheDoorStands) {
  Queue("LEDG1221.ZIP", 10);
  Answer("out/issue");
  Run();
  EXPECT_TRUE(dir.Exists("out/issue/LEDG1221.ZIP"));
  EXPECT_EQ(CurrentDirectory(), dir.path() + "/");
}

TEST_F(LocalCopyTest, AnEmptyPathCopiesNothing) {
  Queue("LEDG1221.ZIP", 10);
  Answer("");
  Run();
  EXPECT_EQ(queue.count, 1);
  // Both outcome lines, "Transfered:" and "Transfer Failed:", begin with this word, so one check
  // rules out either.
  EXPECT_FALSE(ScreenHas("Transfer"));
  EXPECT_TRUE(ScreenHas("Press [ENTER] to continue?"));
  EXPECT_EQ(CurrentDirectory(), dir.path() + "/");
}

TEST_F(LocalCopyTest, AFullDiskFailsTheCopyAndLeavesNoPartialFile) {
  Queue("LEDG1221.ZIP", 200000);
  // Room for half the file: the copy starts well and fails partway, with 100,000 bytes already
  // written.
  FullDisk disk(100000);
  kit.fileOps = &disk;
  Answer(dir.Path("dl"));
  Run();
  EXPECT_TRUE(ScreenHas("Transfer Failed: LEDG1221.ZIP"));
  EXPECT_FALSE(ScreenHas("not found"));
  EXPECT_EQ(queue.count, 1);
  // is_empty throws when the path does not exist, so this also needs the directory to have been
  // made; only the partial file is gone.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("dl")));
}

TEST_F(LocalCopyTest, ADiskThatFailsToReadEndsTheDoorWithItsErrorAndLeavesNoFile) {
  Queue("LEDG1221.ZIP", 200000);
  // Opening and writing work as usual and only the read fails, so the failure comes after the
  // source file has been opened.
  struct FailingRead final : FileOps {
    int Open(const char* p, int fl, mode_t m) override { return RealFileOps().Open(p, fl, m); }
    ssize_t Read(int, void*, size_t) override {
      errno = EIO;
      return -1;
    }
    ssize_t Write(int fd, const void* b, size_t n) override {
      return RealFileOps().Write(fd, b, n);
    }
    int Close(int fd) override { return RealFileOps().Close(fd); }
  } disk;
  kit.fileOps = &disk;
  Answer(dir.Path("dl"));
  // Caught by hand and not with EXPECT_THROW, because the exit code carried by the exception is
  // checked as well.
  try {
    Run();
    ADD_FAILURE() << "the door went on after the read failed";
  } catch (const DoorExit& e) {
    EXPECT_EQ(e.code, 31);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("dl")));
}

TEST_F(LocalCopyTest, AQueuedFileGoneFromDisk) {
  std::string path = Queue("LEDG1221.ZIP", 10);
  // Queued behind the missing file to show that a local copy goes on to the next one, where a
  // protocol batch would end.
  Queue("OTHER.ZIP", 10);
  ::unlink(path.c_str());
  f.door.autoLogoff = true;  // no Enter prompt, the screen is cleared
  Answer(dir.Path("dl"), false);
  Run();
  EXPECT_EQ(queue.count, 1);
  EXPECT_EQ(FileNameOf(queue.Entry(1).path), "LEDG1221.ZIP");
  EXPECT_TRUE(dir.Exists("dl/OTHER.ZIP"));
  EXPECT_FALSE(ScreenHas("Press [ENTER]"));
}

// The same failure without autoLogoff: there the screen is cleared at the end, so the message can
// only be read in a run like this one.
TEST_F(LocalCopyTest, TheFileNotFoundLine) {
  std::string path = Queue("LEDG1221.ZIP", 10);
  ::unlink(path.c_str());
  Answer(dir.Path("dl"));
  Run();
  EXPECT_TRUE(ScreenHas("Transfer Failed: LEDG1221.ZIP file not found on disk."));
}

}  // namespace
}  // namespace tarnell
