// Packing with a scripted archiver behind the RunCommand slot: the command
// line and its quoting, the texts around it, the archive that counts (and
// the debris that does not), what an interrupted run leaves behind, and the
// queue that decides whether D packs at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/packaging.h"
#include "door/fake_platform.h"
#include "tests/common/temp_dir.h"

namespace quillan {
namespace {

namespace fs = std::filesystem;
using namespace tarnell;

// A complete (empty) ZIP archive: just the end record.
const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');

struct PackTest : ::testing::Test {
  FakeClock clock;
  Screen screen;
  FakeKeyboard keyboard{clock};
  FakeWaiter waiter{clock, keyboard};
  FakeLineOpener opener{clock};
  std::unique_ptr<Session> session;
  qtest::TempDir root;
  std::string doorDir, nodeDir;
  std::string home = CurrentDirectory();
  std::vector<std::string> commands;
  // What the archiver does when it runs.
  std::function<void()> archiver;

  PackTest() {
    Platform p;
    p.clock = &clock;
    p.screen = &screen;
    p.keyboard = &keyboard;
    p.waiter = &waiter;
    p.lineOpener = &opener;
    session = std::make_unique<Session>(p);
    Door& d = session->door;
    d.term.localMode = true;
    d.watch.callTimer = StartTimer(clock, 3600);
    d.watch.reserveMinutes = 0;
    d.runCommand = [this](const std::string& c) {
      commands.push_back(c);
      if (archiver) archiver();
    };
    QueueSetup(session->queue, 1);
    doorDir = root.Path("door");
    nodeDir = root.Path("node 1") + "/";
    fs::create_directories(doorDir);
    fs::create_directories(nodeDir);
    d.call.nodeWorkPath = nodeDir;
    EXPECT_EQ(chdir(doorDir.c_str()), 0);
    clock.SetStart({2026, 3, 5, 9, 0, 0});  // 5 March
  }
  ~PackTest() override { [[maybe_unused]] int rc = chdir(home.c_str()); }
  FakePort& Remote() {
    Door& d = session->door;
    d.term.localMode = false;
    int status = 0;
    d.port = opener.Open(LineSettings{}, status);
    return *opener.opened;
  }
  std::string Archive() const { return nodeDir + "LEDG0305.ZIP"; }
  void WriteArchive(const std::string& bytes) { root.Write("node 1/LEDG0305.ZIP", bytes); }
};

TEST(PackCommand, EveryArgumentIsQuotedForTheShell) {
  EXPECT_EQ(ShellQuote("plain"), "'plain'");
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(PackCommand("/bbs/n 1/LEDG1221.ZIP", {"A.LGR", "-x.LGR", "$(rm).lgr"}),
            "zip -q '/bbs/n 1/LEDG1221.ZIP' 'A.LGR' './-x.LGR' '$(rm).lgr'");
  EXPECT_EQ(ArchiveName(12, 21), "LEDG1221.ZIP");
  EXPECT_EQ(ArchiveName(3, 5), "LEDG0305.ZIP");
}

TEST_F(PackTest, TheSectionFilesOfTheDoorsDirectoryInNameOrder) {
  for (const char* name : {"WEATHER.LGR", "banking.lgr", "Mixed.Lgr", "NOTES.TXT", "LGR", "A.LGR2"})
    root.Write(std::string("door/") + name, "x");
  fs::create_directories(doorDir + "/DIR.LGR");
  fs::create_symlink(doorDir + "/WEATHER.LGR", doorDir + "/LINK.LGR");
  EXPECT_EQ(SectionFiles(),
            (std::vector<std::string>{"LINK.LGR", "Mixed.Lgr", "WEATHER.LGR", "banking.lgr"}));
}

TEST_F(PackTest, PacksQueuesAndReportsTheArchive) {
  root.Write("door/NEWS.LGR", "x");
  root.Write("door/SPORTS.LGR", "x");
  std::string zip = std::string(1234567 - kEmptyZip.size(), 'z') + kEmptyZip;
  archiver = [&] { WriteArchive(zip); };
  FakePort& line = Remote();
  PackIssue(*session);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], "zip -q '" + Archive() + "' 'NEWS.LGR' 'SPORTS.LGR'");
  ASSERT_EQ(session->queue.count, 1);
  EXPECT_EQ(session->queue.Entry(1).path, Archive());
  EXPECT_EQ(session->queue.Entry(1).size, 1234567);
  EXPECT_EQ(session->queue.totalBytes, 1234567);
  std::string out = line.Output();
  EXPECT_NE(out.find("Zipping up Ledgerly.  "), std::string::npos);
  EXPECT_NE(out.find("Please be patient."), std::string::npos);
  EXPECT_NE(out.find("Finished.\r\n\r\n"), std::string::npos);
  EXPECT_NE(out.find("LEDG0305.ZIP\r\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 9), "1,234,567");  // no new line after the size
}

TEST_F(PackTest, NoArchiveMeansErrorMakingZip) {
  FakePort& line = Remote();
  line.Feed("\r", clock.MonotonicMs() + 5000);  // Enter at the prompt
  PackIssue(*session);
  EXPECT_EQ(commands.size(), 1u);
  EXPECT_EQ(session->queue.count, 0);
  std::string out = line.Output();
  EXPECT_NE(out.find("\r\n\r\n\x1b[1;31;40mError Making ZIP!\r\n"), std::string::npos);
  EXPECT_NE(out.find("Press ["), std::string::npos);
  EXPECT_EQ(out.find("Finished."), std::string::npos);
}

TEST_F(PackTest, AnEarlierArchiveOfTodayIsSentWhenZipFails) {
  WriteArchive(kEmptyZip);
  PackIssue(*session);  // the archiver does nothing this time
  ASSERT_EQ(session->queue.count, 1);
  EXPECT_EQ(session->queue.Entry(1).size, 22);
  EXPECT_TRUE(fs::exists(Archive()));  // never deleted by the door
}

TEST_F(PackTest, AFileOfTodaysNameThatIsNoArchiveDoesNotCount) {
  // Left by an earlier packing that was cut short: it goes before zip runs,
  // so zip can make a new one.
  WriteArchive(std::string(5000, 'p'));
  bool goneBeforeZip = false;
  archiver = [&] { goneBeforeZip = !fs::exists(Archive()); };
  keyboard.Type("\r", clock.MonotonicMs() + 5000);
  PackIssue(*session);
  EXPECT_TRUE(goneBeforeZip);
  EXPECT_EQ(session->queue.count, 0);
}

TEST_F(PackTest, WhatAnInterruptedZipLeavesIsRemoved) {
  root.Write("node 1/ziOLD123", "someone else's");  // there before: kept
  archiver = [&] {
    root.Write("node 1/ziAb12Cd", "half an archive");
    WriteArchive("");  // zip's probe of the archive's name
    EndDoor(0);        // the caller hung up meanwhile
  };
  EXPECT_THROW(PackIssue(*session), DoorExit);
  EXPECT_FALSE(fs::exists(nodeDir + "ziAb12Cd"));
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_TRUE(fs::exists(nodeDir + "ziOLD123"));
}

// Drains the fake line after a few looks at it.
class DrainingPresenter final : public Presenter {
 public:
  explicit DrainingPresenter(FakePort& port) : port_(port) {}
  void Present(const Screen&) override {
    if (++looks == 3) port_.pendingOutput = 0;
  }
  void Suspend() override {}
  void Resume() override {}
  void Shutdown() override {}
  int looks = 0;

 private:
  FakePort& port_;
};

TEST_F(PackTest, TheMessageReachesTheCallerBeforeZipRuns) {
  FakePort& line = Remote();
  DrainingPresenter presenter(line);
  session->door.io.presenter = &presenter;
  size_t waitingAtZip = 99;
  archiver = [&] {
    waitingAtZip = line.pendingOutput;
    WriteArchive(kEmptyZip);
  };
  line.pendingOutput = 100;
  int64_t start = clock.MonotonicMs();
  PackIssue(*session);
  EXPECT_EQ(waitingAtZip, 0u);
  EXPECT_GE(presenter.looks, 3);
  EXPECT_GT(clock.MonotonicMs() - start, 0);  // it waited in the port, turn by turn
}

TEST_F(PackTest, DownloadPacksOnlyAnEmptyQueue) {
  root.Write("door/NEWS.LGR", "x");
  archiver = [&] { WriteArchive(kEmptyZip); };
  // Local call: the copy prompt; Enter alone copies nothing and keeps the
  // archive queued, then the prompt again.
  int64_t now = clock.MonotonicMs();
  keyboard.Type("\r", now + 1000);
  keyboard.Type("\r", now + 2000);
  DownloadIssue(*session);
  EXPECT_EQ(commands.size(), 1u);
  EXPECT_EQ(session->queue.count, 1);
  keyboard.Type("\r", clock.MonotonicMs() + 1000);
  keyboard.Type("\r", clock.MonotonicMs() + 2000);
  DownloadIssue(*session);
  EXPECT_EQ(commands.size(), 1u);  // still queued: not packed again
  // Copied: gone from the queue, so the next D packs anew.
  std::string target = root.Path("dl");
  keyboard.Type(target + "\r", clock.MonotonicMs() + 1000);
  keyboard.Type("\r", clock.MonotonicMs() + 2000);
  DownloadIssue(*session);
  EXPECT_TRUE(fs::exists(target + "/LEDG0305.ZIP"));
  EXPECT_EQ(session->queue.count, 0);
  EXPECT_EQ(CurrentDirectory(), doorDir + "/");
  keyboard.Type("\r", clock.MonotonicMs() + 1000);
  keyboard.Type("\r", clock.MonotonicMs() + 2000);
  DownloadIssue(*session);
  EXPECT_EQ(commands.size(), 2u);
}

}  // namespace
}  // namespace quillan
