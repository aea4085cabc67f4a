// Packing with a scripted archiver behind the RunCommand slot: the command
// line and its quoting, the texts around it, the archive that counts (and
// the debris that does not), what an interrupted run leaves behind, and the
// queue that decides whether D packs at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/packaging.h"
#include "door/fake_platform.h"
#include "tests/common/temp_dir.h"

namespace quillan {
namespace {

namespace fs = std::filesystem;
using namespace tarnell;

// A complete (empty) ZIP archive: just the end record.
const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');

std::string Le(size_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}

// The central directory and end record of an archive holding these names
// (all the door reads of one), after `lead` bytes standing for the entries.
std::string ZipOf(const std::vector<std::string>& names, size_t lead = 0) {
  std::string cd;
  for (const std::string& n : names)
    cd += std::string("PK\x01\x02", 4) + std::string(24, '\0') + Le(n.size(), 2) +
          std::string(16, '\0') + n;
  return std::string(lead, 'z') + cd + std::string("PK\x05\x06", 4) + std::string(4, '\0') +
         Le(names.size(), 2) + Le(names.size(), 2) + Le(cd.size(), 4) + Le(lead, 4) + Le(0, 2);
}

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
  std::vector<std::vector<std::string>> commands;
  std::vector<int64_t> limits;  // the time limit of each command
  std::vector<std::string> sysop;
  // What the archiver does when it runs, and how its run ends.
  std::function<void()> archiver;
  ProgramResult zipResult{0, 0};

  PackTest() {
    Platform p;
    p.clock = &clock;
    p.screen = &screen;
    p.keyboard = &keyboard;
    p.waiter = &waiter;
    p.lineOpener = &opener;
    p.sysopLog = [this](std::string_view t) { sysop.emplace_back(t); };
    session = std::make_unique<Session>(p);
    Door& d = session->door;
    d.term.localMode = true;
    d.watch.callTimer = StartTimer(clock, 3600);
    d.watch.reserveMinutes = 0;
    session->runCommand = [this](const std::vector<std::string>& c, int64_t limitMs) {
      limits.push_back(limitMs);
      commands.push_back(c);
      if (archiver) archiver();
      return zipResult;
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
    d.port = std::move(*opener.Open(LineSettings{}));
    return *opener.opened;
  }
  std::string Archive() const { return nodeDir + "LEDG0305.ZIP"; }
  void WriteArchive(const std::string& bytes) { root.Write("node 1/LEDG0305.ZIP", bytes); }
  // The archive the last command asked zip to make.
  std::string Target() const { return commands.back().at(3); }
  void WriteTarget(const std::string& bytes) const {
    std::ofstream(Target(), std::ios::binary) << bytes;
  }
  // What the node directory holds besides the archive.
  std::vector<std::string> NodeLeftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(nodeDir))
      if (e.path().filename() != "LEDG0305.ZIP") names.push_back(e.path().filename());
    return names;
  }
};

TEST(PackCommand, AnArgumentVectorWithNamesTakenLiterally) {
  // No shell reads it; zip itself takes no pattern (-nw) and no name for an option.
  EXPECT_EQ(PackCommand("/bbs/n 'q/LEDG1221.ZIP", {"A.LGR", "-x.LGR", "$(rm) [a]*.lgr"}),
            (std::vector<std::string>{"zip", "-q", "-nw", "/bbs/n 'q/LEDG1221.ZIP", "A.LGR",
                                      "./-x.LGR", "$(rm) [a]*.lgr"}));
  EXPECT_EQ(ArchiveName(12, 21), "LEDG1221.ZIP");
  EXPECT_EQ(ArchiveName(3, 5), "LEDG0305.ZIP");
}

TEST_F(PackTest, TheSectionFilesOfTheDoorsDirectoryInNameOrder) {
  for (const char* name : {"WEATHER.LGR", "banking.lgr", "Mixed.Lgr", "NOTES.TXT", "LGR", "A.LGR2"})
    root.Write(std::string("door/") + name, "x");
  fs::create_directories(doorDir + "/DIR.LGR");
  fs::create_symlink(doorDir + "/WEATHER.LGR", doorDir + "/LINK.LGR");
  fs::create_symlink(doorDir + "/GONE", doorDir + "/DANGLING.LGR");
  ASSERT_EQ(mkfifo((doorDir + "/PIPE.LGR").c_str(), 0600), 0);
  SectionList list = ListSections();
  EXPECT_EQ(list.readable,
            (std::vector<std::string>{"LINK.LGR", "Mixed.Lgr", "WEATHER.LGR", "banking.lgr"}));
  EXPECT_EQ(list.unreadable, (std::vector<std::string>{"DANGLING.LGR", "PIPE.LGR"}));
}

TEST_F(PackTest, PacksQueuesAndReportsTheArchive) {
  root.Write("door/NEWS.LGR", "x");
  root.Write("door/SPORTS.LGR", "x");
  std::string zip = ZipOf({"NEWS.LGR", "SPORTS.LGR"});
  zip = ZipOf({"NEWS.LGR", "SPORTS.LGR"}, 1234567 - zip.size());
  archiver = [&] { WriteTarget(zip); };
  FakePort& line = Remote();
  PackIssue(*session);
  ASSERT_EQ(commands.size(), 1u);
  // A fresh archive in a private directory of the node directory, then put in place.
  EXPECT_EQ(Target().rfind(nodeDir + ".quillan-pack-", 0), 0u) << Target();
  EXPECT_EQ(commands[0],
            (std::vector<std::string>{"zip", "-q", "-nw", Target(), "NEWS.LGR", "SPORTS.LGR"}));
  EXPECT_EQ(fs::path(Target()).filename(), "LEDG0305.ZIP");
  EXPECT_TRUE(NodeLeftovers().empty());
  EXPECT_TRUE(sysop.empty());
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
  root.Write("door/NEWS.LGR", "x");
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

TEST_F(PackTest, ZipsStatusIsJudgedAndToldToTheSysop) {
  // zip's own word decides, whatever it left behind; an earlier archive of
  // today's name is then what is sent, and the sysop hears both.
  struct Case {
    const char* what;
    ProgramResult run;
    bool writes;  // zip leaves a complete archive
    bool earlier;
    std::string line;
  };
  const Case cases[] = {
      {"nothing to do, an earlier archive",
       {0, 12},
       false,
       true,
       "zip ended with status 12 (nothing to do); sending the earlier LEDG0305.ZIP."},
      {"nothing to do, none",
       {0, 12},
       false,
       false,
       "zip ended with status 12 (nothing to do); nothing to send."},
      {"a full disk mid-write",
       {0, 14},
       true,
       false,
       "zip ended with status 14 (a write failed; is the disk full?); nothing to send."},
      {"an unknown status",
       {0, 77},
       false,
       true,
       "zip ended with status 77; sending the earlier LEDG0305.ZIP."},
      {"killed", {0, -1}, false, false, "zip was ended by a signal; nothing to send."},
      {"past the packing's time limit",
       {0, -1, true},
       true,
       true,
       "zip took longer than 2 minutes and was ended; sending the earlier LEDG0305.ZIP."},
      {"not to be found",
       {2, -1},
       false,
       false,
       "zip could not be started (DOS error 2); nothing to send."},
      {"success without an archive",
       {0, 0},
       false,
       true,
       "zip made no complete archive; sending the earlier LEDG0305.ZIP."},
  };
  // One fresh node and door directory per case.
  struct Fresh final : PackTest {
    void TestBody() override {}
  };
  for (const Case& c : cases) {
    Fresh t;
    t.root.Write("door/NEWS.LGR", "x");
    if (c.earlier) t.WriteArchive(kEmptyZip);
    t.zipResult = c.run;
    if (c.writes) t.archiver = [&t] { t.WriteTarget(ZipOf({"NEWS.LGR"})); };
    FakePort& line = t.Remote();
    line.Feed("\r", t.clock.MonotonicMs() + 5000);
    PackIssue(*t.session);
    EXPECT_EQ(t.sysop, std::vector<std::string>{c.line}) << c.what;
    EXPECT_EQ(t.limits, std::vector<int64_t>{kPackingLimitMs}) << c.what;
    EXPECT_EQ(t.session->queue.count, c.earlier ? 1 : 0) << c.what;
    std::string out = line.Output();
    EXPECT_EQ(out.find("Finished.") != std::string::npos, c.earlier) << c.what;
    EXPECT_EQ(out.find("Error Making ZIP!") != std::string::npos, !c.earlier) << c.what;
    // Nothing of the failed run is left, and an earlier archive is kept as it was.
    EXPECT_TRUE(t.NodeLeftovers().empty()) << c.what;
    if (c.earlier) {
      EXPECT_EQ(t.root.Read("node 1/LEDG0305.ZIP"), kEmptyZip) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(t.Archive())) << c.what;
    }
  }
}

TEST_F(PackTest, AFileOfTodaysNameThatIsNoArchiveDoesNotCount) {
  root.Write("door/NEWS.LGR", "x");
  WriteArchive(std::string(5000, 'p'));  // left by a packing that was cut short
  keyboard.Type("\r", clock.MonotonicMs() + 5000);
  PackIssue(*session);  // zip makes nothing
  EXPECT_EQ(session->queue.count, 0);
  archiver = [&] { WriteTarget(ZipOf({"NEWS.LGR"})); };
  PackIssue(*session);  // zip makes one: it takes the name's place
  ASSERT_EQ(session->queue.count, 1);
  EXPECT_EQ(root.Read("node 1/LEDG0305.ZIP"), ZipOf({"NEWS.LGR"}));
}

TEST_F(PackTest, ALinkAtTheArchivesNameIsNeverFollowed) {
  root.Write("door/NEWS.LGR", "x");
  // Someone else's archive (or a file the caller must not have) behind a link.
  root.Write("secret.zip", ZipOf({"PRIVATE.TXT"}));
  fs::create_symlink(root.Path("secret.zip"), Archive());
  keyboard.Type("\r", clock.MonotonicMs() + 5000);
  PackIssue(*session);  // zip makes nothing: the link is no archive of the door's
  EXPECT_EQ(session->queue.count, 0);
  archiver = [&] { WriteTarget(ZipOf({"NEWS.LGR"})); };
  PackIssue(*session);
  ASSERT_EQ(session->queue.count, 1);
  EXPECT_FALSE(fs::is_symlink(Archive()));  // replaced, not written through
  EXPECT_EQ(root.Read("node 1/LEDG0305.ZIP"), ZipOf({"NEWS.LGR"}));
  EXPECT_EQ(root.Read("secret.zip"), ZipOf({"PRIVATE.TXT"}));
}

TEST_F(PackTest, TheSysopHearsOfEverySectionThatIsNotPacked) {
  root.Write("door/NEWS.LGR", "x");
  root.Write("door/SPORTS.LGR", "x");
  root.Write("door/BANKING.LGR", "x");
  ASSERT_EQ(mkfifo((doorDir + "/WEATHER.LGR").c_str(), 0600), 0);
  // zip leaves out a file it could not read after all.
  archiver = [&] { WriteTarget(ZipOf({"NEWS.LGR", "SPORTS.LGR"})); };
  PackIssue(*session);
  ASSERT_EQ(session->queue.count, 1);
  // zip is not given the FIFO.
  EXPECT_EQ(commands[0], (std::vector<std::string>{"zip", "-q", "-nw", Target(), "BANKING.LGR",
                                                   "NEWS.LGR", "SPORTS.LGR"}));
  EXPECT_EQ(sysop, (std::vector<std::string>{"Not packed, could not be read: BANKING.LGR",
                                             "Not packed, could not be read: WEATHER.LGR"}));
}

TEST_F(PackTest, NoSectionFileAtAllIsToldToTheSysop) {
  keyboard.Type("\r", clock.MonotonicMs() + 5000);
  PackIssue(*session);
  EXPECT_TRUE(commands.empty());  // nothing to run zip on
  EXPECT_EQ(session->queue.count, 0);
  EXPECT_EQ(sysop, (std::vector<std::string>{"No section files (*.LGR) to pack in " + doorDir +
                                             "/; nothing to send."}));
}

TEST_F(PackTest, WhatAnInterruptedZipLeavesIsRemoved) {
  root.Write("door/NEWS.LGR", "x");
  root.Write("node 1/ziOLD123", "someone else's");  // not the door's: kept
  std::string privateDir;
  archiver = [&] {
    privateDir = fs::path(Target()).parent_path();
    std::ofstream(privateDir + "/ziAb12Cd") << "half an archive";
    WriteTarget("");  // zip's probe of the archive's name
    EndDoor(0);       // the caller hung up meanwhile
  };
  EXPECT_THROW(PackIssue(*session), DoorExit);
  EXPECT_FALSE(privateDir.empty());
  EXPECT_FALSE(fs::exists(privateDir));
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_EQ(NodeLeftovers(), std::vector<std::string>{"ziOLD123"});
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
  root.Write("door/NEWS.LGR", "x");
  FakePort& line = Remote();
  DrainingPresenter presenter(line);
  session->door.platform.presenter = &presenter;
  size_t waitingAtZip = 99;
  archiver = [&] {
    waitingAtZip = line.pendingOutput;
    WriteTarget(kEmptyZip);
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
  archiver = [&] { WriteTarget(kEmptyZip); };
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
