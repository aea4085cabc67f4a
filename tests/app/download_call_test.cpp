// Downloading the issue through the real door, started as a BBS starts it,
// with lrzsz (and the tests' own G-mode receiver) as the caller's terminal
// program on the caller's pty: packing with zip, the protocol menu, each
// protocol end to end, a cancelled transfer sent again without packing, the
// time check, a missing zip, a node directory with a hostile name, and the
// sysop's window on the local terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/door_fixture.h"
#include "tests/common/file_wait.h"
#include "tests/common/peer_process.h"
#include "tests/common/relay.h"
#include "tests/common/run_program.h"

namespace {

namespace fs = std::filesystem;
using qtest::DoorDirs;
using qtest::DoorSys;
using qtest::PtyCaller;

constexpr int kWait = 10000;
const char kMenuPrompt[] = "QUILLAN MENU [";

// zip or unzip run in `cwd` as a sysop's shell runs it: everything it
// wrote, and its exit code (-1 when a signal ended it).
std::string Capture(const std::vector<std::string>& argv, int* status = nullptr,
                    const std::string& cwd = "") {
  qtest::ProgramResult r = qtest::RunProgram(argv, cwd);
  if (status) *status = r.status.code;
  return r.out + r.err;
}

// How a receiver reaches the caller's pty through the relay: a socketpair,
// so that a receiver that sets its terminal modes on the way out (with a
// flush) does not throw away what it sent last before the door has read it;
// or a terminal of its own, as a terminal program runs it, where it does.
enum class Line { kSocket, kTerminal };

// A receiver on the caller's side of the line, in `dir`, until it exits,
// joined to the caller's pty by a relay.
struct Peer : qtest::RelayedPeer {
  Peer(const std::vector<std::string>& argv, int lineFd, const std::string& dir,
       Line line = Line::kSocket)
      : RelayedPeer(
            argv, lineFd, dir,
            line == Line::kTerminal ? qtest::PeerLink::kPty : qtest::PeerLink::kSocketPair) {}
};

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The section files of the sample issue, sorted.
std::vector<std::string> SampleSections() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(std::string(QUILLAN_SOURCE_DIR) + "/sample/issue")) {
    std::string n = e.path().filename();
    if (n.size() > 4 && n.substr(n.size() - 4) == ".LGR") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Download : ::testing::Test {
  DoorDirs dirs;
  qtest::TempDir inbox;  // the caller's download directory
  DoorSys sys;
  std::unique_ptr<PtyCaller> door;
  size_t from = 0;

  void SetUp() override {
    for (const char* p : {"zip", "unzip", "rz", "rb", "rx"})
      if (!qtest::OnPath(p)) GTEST_SKIP() << "SKIP: " << p << " is not installed";
  }
  void Start(PtyCaller::Options options) {
    qtest::WriteDoorSys(options.cwd.empty() ? dirs.node() : options.cwd, sys);
    door = std::make_unique<PtyCaller>(std::move(options));
    ASSERT_TRUE(Expect(kMenuPrompt)) << door->caller().Dump();
  }
  void Start() { Start(dirs.CallOptions()); }
  // Waits for `text` in what the caller receives from `from` on, and moves
  // `from` past it.
  bool Expect(std::string_view text, int timeoutMs = kWait) {
    size_t at = std::string::npos;
    bool ok = door->WaitFor(
        [&] { return (at = door->CallerBytes().find(text, from)) != std::string::npos; },
        timeoutMs);
    if (ok) from = at + text.size();
    return ok;
  }
  bool Seen(std::string_view text) const {
    return door->CallerBytes().find(text, from) != std::string::npos;
  }
  // The receiver takes the line until it ends; the door's text after it is
  // read from where the receiver left off.
  int Receive(std::vector<std::string> argv, Line line = Line::kSocket) {
    int code;
    {
      Peer peer(argv, door->CallerFd(), inbox.path(), line);
      code = peer.Wait(60000);
    }
    from = door->CallerBytes().size();
    return code;
  }
  std::string Archive() const { return dirs.node() + "/" + qtest::TodaysArchive(); }
  void ExpectWholeArchive(const std::string& received) {
    int status = -1;
    std::string test = Capture({"unzip", "-tq", received}, &status);
    EXPECT_EQ(status, 0) << test;
    EXPECT_EQ(SortedLines(qtest::RunProgram({"unzip", "-Z1", received}).out), SampleSections());
  }
};

TEST_F(Download, ZmodemToRzAndPackedAnewAfterASuccess) {
  Start();
  door->Send("D\r");
  ASSERT_TRUE(Expect("Zipping up Ledgerly.  ")) << door->caller().Dump();
  ASSERT_TRUE(Expect("Please be patient."));
  ASSERT_TRUE(Expect("Finished.", 30000)) << door->caller().Dump();
  ASSERT_TRUE(Expect("Filename: "));
  ASSERT_TRUE(Expect(qtest::TodaysArchive()));
  ASSERT_TRUE(Expect("Filesize: "));
  std::string size = std::to_string(fs::file_size(Archive()));
  if (size.size() > 3) size.insert(size.size() - 3, ",");
  ASSERT_TRUE(Expect(size));
  ASSERT_TRUE(Expect("Estimated transfer time: "));
  ASSERT_TRUE(Expect("Time left in call      : "));
  ASSERT_TRUE(Expect("Please select a protocol:"));
  ASSERT_TRUE(Expect("] ? ")) << door->caller().Dump();
  EXPECT_TRUE(door->caller().Contains("Select [X C O Y Z] ?")) << door->caller().Dump();
  EXPECT_FALSE(door->caller().Contains("Ymodem/G"));
  door->Send("Z");
  ASSERT_TRUE(Expect("file(s) via "));
  ASSERT_TRUE(Expect("Zmodem\r\n"));
  EXPECT_EQ(Receive({"rz", "-y"}), 0) << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  ASSERT_TRUE(Expect(" - SUCCESSFUL! CPS = ")) << door->caller().Dump();
  ASSERT_TRUE(Expect("to continue? "));
  std::string received = inbox.Path(qtest::TodaysArchive());
  ASSERT_TRUE(fs::exists(received)) << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  EXPECT_EQ(qtest::ReadWholeFile(received), qtest::ReadWholeFile(Archive()));
  ExpectWholeArchive(received);

  // Sent, so the next D packs again.
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
  door->Send("D\r");
  ASSERT_TRUE(Expect("Zipping up Ledgerly.  "));
  ASSERT_TRUE(Expect("Finished.", 30000));
  ASSERT_TRUE(Expect("] ? "));
  door->Send("Q");  // given up: nothing sent
  ASSERT_TRUE(Expect(kMenuPrompt));
  door->Send("Q\r");
  auto exit = door->WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

// Every protocol to its receiver: X and C to rx, O to rx -c (1K blocks),
// Y (the drop file's default letter, so no menu) to rb, and on an
// error-correcting connection F and G to the tests' G-mode receiver.
struct ProtocolCase {
  char key;
  bool defaultLetter;
  bool errorCorrecting;
  std::vector<std::string> receiver;  // "$G" is the G-mode receiver
  std::string receivedAs;             // "" : the archive's own name
  bool padded;                        // XMODEM fills the last block with ^Z
  std::string name;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) {
  *os << c.key << " " << c.name;
}

struct EachProtocol : Download, ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(EachProtocol, TheArchiveArrivesWhole) {
  const ProtocolCase& c = GetParam();
  std::string gReceiver = std::string(QUILLAN_BUILD_DIR) + "/peers/g_receiver";
  std::vector<std::string> argv = c.receiver;
  if (argv[0] == "$G") {
    if (access(gReceiver.c_str(), X_OK) != 0) GTEST_SKIP() << "SKIP: " << gReceiver << " not built";
    argv[0] = gReceiver;
  }
  if (c.defaultLetter) sys.Set(27, std::string(1, c.key));
  if (c.errorCorrecting) sys.Set(38, "Y");
  Start();
  door->Send("D\r");
  if (!c.defaultLetter) {
    ASSERT_TRUE(Expect("] ? ", 30000)) << door->caller().Dump();
    EXPECT_EQ(door->caller().Contains("Select [X C O Y Z F G] ?"), c.errorCorrecting)
        << door->caller().Dump();
    door->Send(std::string(1, c.key));
  }
  ASSERT_TRUE(Expect("file(s) via ", 30000)) << door->caller().Dump();
  ASSERT_TRUE(Expect(c.name + "\r\n"));
  EXPECT_FALSE(c.defaultLetter && door->caller().Contains("Please select a protocol:"));
  // XMODEM names its file first; the caller starts the receiver then.
  if (c.padded) {
    ASSERT_TRUE(Expect("Ready to send: ")) << door->caller().Dump();
    ASSERT_TRUE(Expect(qtest::TodaysArchive()));
  }
  EXPECT_EQ(Receive(argv), 0) << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  ASSERT_TRUE(Expect(" - SUCCESSFUL! CPS = ")) << door->caller().Dump();
  std::string received = inbox.Path(c.receivedAs.empty() ? qtest::TodaysArchive() : c.receivedAs);
  std::string archive = qtest::ReadWholeFile(Archive());
  std::string got = qtest::ReadWholeFile(received);
  ASSERT_GE(got.size(), archive.size()) << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  EXPECT_EQ(got.substr(0, archive.size()), archive);
  if (c.padded) {
    EXPECT_LT(got.size() - archive.size(), 1024u);
    EXPECT_EQ(got.substr(archive.size()), std::string(got.size() - archive.size(), '\x1a'));
    std::ofstream(received, std::ios::binary | std::ios::trunc) << archive;
  } else {
    EXPECT_EQ(got.size(), archive.size());
  }
  ExpectWholeArchive(received);
  ASSERT_TRUE(Expect("to continue? "));
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, EachProtocol,
    ::testing::Values(
        ProtocolCase{'X', false, false, {"rx", "ISSUE.ZIP"}, "ISSUE.ZIP", true, "Xmodem"},
        ProtocolCase{'C', false, false, {"rx", "ISSUE.ZIP"}, "ISSUE.ZIP", true, "Xmodem CRC"},
        ProtocolCase{'O', false, false, {"rx", "-c", "ISSUE.ZIP"}, "ISSUE.ZIP", true, "Xmodem1K"},
        ProtocolCase{'Y', true, false, {"rb"}, "", false, "Ymodem"},
        ProtocolCase{'F',
                     false,
                     true,
                     {"$G", "--xmodem-1k-g", "ISSUE.ZIP"},
                     "ISSUE.ZIP",
                     true,
                     "Xmodem1K/G"},
        ProtocolCase{'G', false, true, {"$G", "--ymodem-g", "."}, "", false, "Ymodem/G"}),
    [](const ::testing::TestParamInfo<ProtocolCase>& param_info) {
      return std::string(1, param_info.param.key);
    });

// Two downloads in one call, YMODEM to rb and then XMODEM to rx, each
// started as a terminal program starts it: on a terminal of its own, which
// it resets on the way out (destroying whatever it sent last that was not
// read yet) while the line stays open.
TEST_F(Download, YmodemThenXmodemInOneCallToReceiversOnATerminal) {
  Start();
  door->Send("D\r");
  ASSERT_TRUE(Expect("] ? ", 30000)) << door->caller().Dump();
  door->Send("Y");
  ASSERT_TRUE(Expect("Ymodem\r\n"));
  EXPECT_EQ(Receive({"rb"}, Line::kTerminal), 0) << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  ASSERT_TRUE(Expect(" - SUCCESSFUL! CPS = ", 30000)) << door->caller().Dump();
  ASSERT_TRUE(Expect("to continue? "));
  EXPECT_EQ(qtest::ReadWholeFile(inbox.Path(qtest::TodaysArchive())),
            qtest::ReadWholeFile(Archive()));

  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
  door->Send("D\r");
  ASSERT_TRUE(Expect("] ? ", 30000)) << door->caller().Dump();
  door->Send("X");
  ASSERT_TRUE(Expect("Ready to send: ")) << door->caller().Dump();
  ASSERT_TRUE(Expect(qtest::TodaysArchive()));
  EXPECT_EQ(Receive({"rx", "ISSUE.ZIP"}, Line::kTerminal), 0)
      << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  ASSERT_TRUE(Expect(" - SUCCESSFUL! CPS = ", 60000)) << door->caller().Dump();
  std::string archive = qtest::ReadWholeFile(Archive());
  std::string got = qtest::ReadWholeFile(inbox.Path("ISSUE.ZIP"));
  ASSERT_GE(got.size(), archive.size());
  EXPECT_EQ(got.substr(0, archive.size()), archive);
  ASSERT_TRUE(Expect("to continue? "));
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
}

// A zip in front of the real one that notes every run (and its pid) in LOG,
// and with a delay waits that many seconds before it packs.
std::string CountingZip(const qtest::TempDir& bin, const std::string& log, int delay = 0) {
  std::string wait = delay > 0 ? "sleep " + std::to_string(delay) + "\n" : "";
  std::string path = bin.Write(
      "zip", "#!/bin/sh\necho $$ >> '" + log + "'\n" + wait + "exec /usr/bin/zip \"$@\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

int Lines(const std::string& path) {
  std::string text = qtest::ReadWholeFile(path);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(Download, ACancelledTransferIsSentAgainWithoutPacking) {
  qtest::TempDir bin;
  std::string log = bin.Path("runs");
  CountingZip(bin, log);
  // A larger issue, so that the receiver can be killed in the middle.
  std::string noise(8 << 20, '\0');
  uint32_t x = 12345;
  for (char& ch : noise) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  dirs.WriteDoorFile("NOISE.LGR", noise);
  auto options = dirs.CallOptions();
  options.env.push_back("PATH=" + bin.path() + ":/usr/bin:/bin");
  Start(options);

  // The caller's program cancels at once.
  door->Send("D\r");
  ASSERT_TRUE(Expect("] ? ", 60000)) << door->caller().Dump();
  door->Send("Z");
  ASSERT_TRUE(Expect("Zmodem\r\n"));
  ASSERT_TRUE(door->Send(std::string(8, '\x18') + std::string(10, '\b')));
  ASSERT_TRUE(Expect(" Failed.", 30000)) << door->caller().Dump();
  ASSERT_TRUE(Expect("to continue? "));
  EXPECT_EQ(Lines(log), 1);

  // D again: the same archive, no packing; this time the receiver dies in
  // the middle of the file and its terminal program cancels.
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
  door->Send("D\r");
  ASSERT_TRUE(Expect("Estimated transfer time: ")) << door->caller().Dump();
  EXPECT_FALSE(door->CallerBytes().substr(from - 200).find("Zipping") != std::string::npos);
  ASSERT_TRUE(Expect("] ? "));
  door->Send("Z");
  ASSERT_TRUE(Expect("Zmodem\r\n"));
  {
    Peer rz({"rz", "-y"}, door->CallerFd(), inbox.path());
    std::string partial = inbox.Path(qtest::TodaysArchive());
    for (int i = 0; i < 4000; ++i) {
      std::error_code ec;
      if (fs::file_size(partial, ec) > 0 && !ec) break;
      if (rz.Wait(5) >= 0) break;
    }
    rz.Kill(SIGKILL);
    EXPECT_EQ(rz.Wait(5000), 128 + SIGKILL);
  }
  from = door->CallerBytes().size();
  ASSERT_TRUE(door->Send(std::string(8, '\x18') + std::string(10, '\b')));
  ASSERT_TRUE(Expect(" Failed.", 60000)) << door->caller().Dump();
  ASSERT_TRUE(Expect("to continue? "));
  EXPECT_EQ(Lines(log), 1);  // zip ran once in all

  // And a third D still sends, and this time it arrives.
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
  door->Send("D\r");
  ASSERT_TRUE(Expect("] ? "));
  door->Send("Z");
  ASSERT_TRUE(Expect("Zmodem\r\n"));
  EXPECT_EQ(Receive({"rz", "-y"}), 0) << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  ASSERT_TRUE(Expect(" - SUCCESSFUL! CPS = ")) << door->caller().Dump();
  EXPECT_EQ(qtest::ReadWholeFile(inbox.Path(qtest::TodaysArchive())),
            qtest::ReadWholeFile(Archive()));
  EXPECT_EQ(Lines(log), 1);
}

TEST_F(Download, NotEnoughTimeForTheArchive) {
  sys.Set(19, "1");   // one minute left
  sys.Set(2, "300");  // 30 characters a second
  Start();
  door->Send("D\r");
  ASSERT_TRUE(Expect("Finished.", 30000));
  ASSERT_TRUE(Expect("Time left in call      : "));
  ASSERT_TRUE(Expect("\r\n\r\n"));
  ASSERT_TRUE(Expect("Insufficient time left, please edit queued file(s).\r\n"))
      << door->caller().Dump();
  ASSERT_TRUE(Expect("to continue? "));
  EXPECT_FALSE(door->caller().Contains("Please select a protocol:"));
  EXPECT_FALSE(door->caller().Contains("Get ready"));
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
}

TEST_F(Download, WithoutZipThereIsNoArchiveAndTheCallGoesOn) {
  qtest::TempDir bin;  // nothing in it
  auto options = dirs.CallOptions();
  options.env.push_back("PATH=" + bin.path());
  Start(options);
  door->Send("D\r");
  ASSERT_TRUE(Expect("Please be patient."));
  ASSERT_TRUE(Expect("Error Making ZIP!\r\n", 30000)) << door->caller().Dump();
  ASSERT_TRUE(Expect("to continue? "));
  EXPECT_FALSE(fs::exists(Archive()));
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
  door->Send("Q\r");
  auto exit = door->WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST_F(Download, AZipThatFailsIsToldToTheSysopAndAnEarlierArchiveIsSent) {
  // A zip that always ends with status 12, with and without an archive of
  // today's name from an earlier packing in the node directory.
  qtest::TempDir bin;
  std::string zip = bin.Write("zip", "#!/bin/sh\nexit 12\n");
  chmod(zip.c_str(), 0755);
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier archive" : "none");
    if (earlier) {
      int status = -1;
      Capture({"/usr/bin/zip", "-q", Archive(), "NEWS.LGR"}, &status, dirs.door());
      ASSERT_EQ(status, 0);
    } else {
      fs::remove(Archive());
    }
    std::string before = earlier ? qtest::ReadWholeFile(Archive()) : "";
    auto options = dirs.CallOptions();
    options.env.push_back("PATH=" + bin.path() + ":/usr/bin:/bin");
    options.stderrPath = dirs.root() + "/door.err";
    from = 0;
    Start(options);
    door->Send("D\r");
    if (earlier) {
      ASSERT_TRUE(Expect("Finished.", 30000)) << door->caller().Dump();
      ASSERT_TRUE(Expect("Filename: \x1b[1;36;40m" + qtest::TodaysArchive()));
      ASSERT_TRUE(Expect("] ? ")) << door->caller().Dump();
      door->Send("\r");
    } else {
      ASSERT_TRUE(Expect("Error Making ZIP!\r\n", 30000)) << door->caller().Dump();
      ASSERT_TRUE(Expect("to continue? "));
      door->Send("\r");
    }
    ASSERT_TRUE(Expect(kMenuPrompt)) << door->caller().Dump();
    door->Send("Q\r");
    auto exit = door->WaitExit(kWait);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    std::string log = qtest::ReadWholeFile(options.stderrPath);
    EXPECT_NE(log.find(earlier ? "zip ended with status 12 (nothing to do); sending the earlier " +
                                     qtest::TodaysArchive() + "."
                               : "zip ended with status 12 (nothing to do); nothing to send."),
              std::string::npos)
        << log;
    if (earlier) {
      EXPECT_EQ(qtest::ReadWholeFile(Archive()), before);
    }
    // Nothing of the failed packing stays in the node directory.
    for (const auto& e : fs::directory_iterator(dirs.node())) {
      std::string n = e.path().filename();
      EXPECT_TRUE(n == "DOOR.SYS" || n == qtest::TodaysArchive()) << n;
    }
  }
}

// Bytes no compressor shrinks, so that zip reads them slowly enough to be
// caught in the middle, and stores them in the end (when zip, finding
// deflate no help, goes back over the file).
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& ch : s) ch = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

// How far the process has read the open file whose path ends in `name`; -1
// while it has no such file open.
long long ReadPosition(pid_t pid, const std::string& name) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (fs::directory_iterator it(fds, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string target = fs::read_symlink(it->path(), ec).string();
    if (ec || target.size() < name.size() ||
        target.compare(target.size() - name.size(), name.size(), name) != 0)
      continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                       it->path().filename().string());
    std::string key;
    long long pos = -1;
    while (info >> key)
      if (key == "pos:" && info >> pos) return pos;
  }
  return -1;
}

TEST_F(Download, ASectionReplacedWhileZipReadsItIsPackedWholeAsItWas) {
  // zip is stopped half-way through a section, the section is replaced by
  // rename (as the day's issue is put in), and zip goes on: the archive
  // holds the file zip had begun, whole, never part of each; so zip reads
  // each file through the one descriptor it opened.
  qtest::TempDir bin;
  std::string log = bin.Path("runs");
  CountingZip(bin, log);
  const std::string old = Noise(48 << 20, 1), fresh = Noise(1 << 20, 2);
  dirs.WriteDoorFile("ZBIG.LGR", old);
  auto options = dirs.CallOptions();
  options.env.push_back("PATH=" + bin.path() + ":/usr/bin:/bin");
  Start(options);
  door->Send("D\r");
  // zip works without a word to the caller, so the test looks at it every
  // couple of milliseconds (reading the door's output meanwhile).
  pid_t zip = -1;
  bool reading = false;
  for (int i = 0; i < 15000 && !reading; ++i) {
    std::string pid = qtest::ReadWholeFile(log);
    if (!pid.empty()) zip = static_cast<pid_t>(std::stol(pid));
    reading = zip > 0 && ReadPosition(zip, "/ZBIG.LGR") > 0;
    if (!reading) door->Pump(2);
  }
  ASSERT_TRUE(reading) << "zip was not seen reading the section";
  ASSERT_EQ(kill(zip, SIGSTOP), 0);
  long long pos = ReadPosition(zip, "/ZBIG.LGR");
  EXPECT_GT(pos, 0);
  EXPECT_LT(pos, static_cast<long long>(old.size())) << "zip had read it all already";
  std::string next = dirs.WriteDoorFile(".fresh", fresh);
  ASSERT_EQ(rename(next.c_str(), (dirs.door() + "/ZBIG.LGR").c_str()), 0);
  ASSERT_EQ(kill(zip, SIGCONT), 0);
  ASSERT_TRUE(Expect("Finished.", 60000)) << door->caller().Dump();
  // 48 MB is more than an hour at the line's rate: the caller is told so.
  ASSERT_TRUE(Expect("Insufficient time left")) << door->caller().Dump();
  ASSERT_TRUE(Expect("to continue? "));
  int status = -1;
  std::string packed = qtest::RunProgram({"unzip", "-p", Archive(), "ZBIG.LGR"}).out;
  Capture({"unzip", "-tq", Archive()}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(packed.size(), old.size());
  EXPECT_TRUE(packed == old) << "the archive does not hold the section zip began with";
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
}

// D, Z and rz to the end: the received archive's path.
std::string PackAndReceive(Download& t) {
  t.door->Send("D\r");
  EXPECT_TRUE(t.Expect("Finished.", 30000)) << t.door->caller().Dump();
  EXPECT_TRUE(t.Expect("] ? "));
  t.door->Send("Z");
  EXPECT_TRUE(t.Expect("Zmodem\r\n"));
  EXPECT_EQ(t.Receive({"rz", "-y"}), 0) << qtest::ReadWholeFile(t.inbox.Path(".peer.log"));
  EXPECT_TRUE(t.Expect(" - SUCCESSFUL! CPS = ")) << t.door->caller().Dump();
  return t.inbox.Path(qtest::TodaysArchive());
}

TEST_F(Download, AStaleArchiveWithAnExtraEntryIsNotSentAgain) {
  // Today's archive from an earlier packing, with a section since retracted.
  qtest::TempDir retracted;
  retracted.Write("RETRACT.LGR", "withdrawn article");
  int status = -1;
  std::vector<std::string> zip = {"zip", "-q", Archive()};
  for (const std::string& section : SampleSections()) zip.push_back(section);
  Capture(zip, &status, dirs.door());
  if (status == 0) Capture({"zip", "-q", Archive(), "RETRACT.LGR"}, &status, retracted.path());
  ASSERT_EQ(status, 0);
  Start();
  std::string received = PackAndReceive(*this);
  ExpectWholeArchive(received);  // the sample's sections and nothing else
  EXPECT_EQ(qtest::ReadWholeFile(received), qtest::ReadWholeFile(Archive()));
}

TEST_F(Download, ALinkAtTheArchivesNameIsReplacedNeverFollowed) {
  // Someone else's archive behind a link at today's name.
  qtest::TempDir elsewhere;
  elsewhere.Write("PRIVATE.TXT", "not for the caller");
  int status = -1;
  Capture({"zip", "-q", "other.zip", "PRIVATE.TXT"}, &status, elsewhere.path());
  ASSERT_EQ(status, 0);
  std::string before = qtest::ReadWholeFile(elsewhere.Path("other.zip"));
  fs::create_symlink(elsewhere.Path("other.zip"), Archive());
  Start();
  std::string received = PackAndReceive(*this);
  ExpectWholeArchive(received);
  EXPECT_FALSE(fs::is_symlink(Archive()));
  EXPECT_EQ(qtest::ReadWholeFile(elsewhere.Path("other.zip")), before);
}

TEST_F(Download, WithoutZipALinkAtTheArchivesNameSendsNothing) {
  qtest::TempDir elsewhere;
  elsewhere.Write("PRIVATE.TXT", "not for the caller");
  int status = -1;
  Capture({"zip", "-q", "other.zip", "PRIVATE.TXT"}, &status, elsewhere.path());
  ASSERT_EQ(status, 0);
  fs::create_symlink(elsewhere.Path("other.zip"), Archive());
  qtest::TempDir bin;  // no zip in it
  auto options = dirs.CallOptions();
  options.env.push_back("PATH=" + bin.path());
  Start(options);
  door->Send("D\r");
  ASSERT_TRUE(Expect("Error Making ZIP!\r\n", 30000)) << door->caller().Dump();
  EXPECT_FALSE(Seen("Please select a protocol:"));
  EXPECT_TRUE(fs::is_symlink(Archive()));  // not the door's: left alone
}

TEST_F(Download, TwoDoorsPackingAtOnceInOneNodeDirectory) {
  // A zip that holds on a moment, so that both packings overlap.
  qtest::TempDir bin;
  std::string log = bin.Path("runs");
  CountingZip(bin, log, 1);
  auto options = dirs.CallOptions();
  options.env.push_back("PATH=" + bin.path() + ":/usr/bin:/bin");
  qtest::WriteDoorSys(dirs.node(), sys);
  PtyCaller a(options), b(options);
  ASSERT_TRUE(a.WaitFor(kMenuPrompt, kWait));
  ASSERT_TRUE(b.WaitFor(kMenuPrompt, kWait));
  a.Send("D\r");
  b.Send("D\r");
  auto outcome = [](PtyCaller& p) {
    std::string r;
    p.WaitFor(
        [&] {
          const std::string& bytes = p.CallerBytes();
          if (bytes.find("] ? ") != std::string::npos) r = "packed";
          if (bytes.find("Error Making ZIP!") != std::string::npos) r = "error";
          return !r.empty();
        },
        30000);
    return r;
  };
  std::string ra = outcome(a), rb = outcome(b);
  EXPECT_EQ(Lines(log), 2);
  int received = 0;
  for (const auto& [caller, r] : {std::pair<PtyCaller*, std::string>{&a, ra}, {&b, rb}}) {
    PtyCaller* p = caller;  // a plain name the lambdas below can capture
    ASSERT_TRUE(r == "packed" || r == "error") << p->caller().Dump();
    if (r != "packed") continue;
    qtest::TempDir box;
    p->Send("Z");
    auto sent = [p](const char* text) {
      return p->WaitFor([&] { return p->CallerBytes().find(text) != std::string::npos; }, kWait);
    };
    ASSERT_TRUE(sent("Zmodem\r\n"));
    {
      Peer rz({"rz", "-y"}, p->CallerFd(), box.path());
      EXPECT_EQ(rz.Wait(60000), 0) << qtest::ReadWholeFile(box.Path(".peer.log"));
    }
    ASSERT_TRUE(sent(" - SUCCESSFUL! CPS = ")) << p->caller().Dump();
    ExpectWholeArchive(box.Path(qtest::TodaysArchive()));
    ++received;
  }
  EXPECT_GE(received, 1);
  // Nothing of either packing is left but the archive and the drop file
  // (and the doors' own record, where the machine has no syslog).
  for (const auto& e : fs::directory_iterator(dirs.node())) {
    std::string n = e.path().filename();
    EXPECT_TRUE(n == "DOOR.SYS" || n == qtest::TodaysArchive() || n == "quillan.log") << n;
  }
}

TEST_F(Download, ANodeDirectoryWithAHostileNamePacksAndRunsNothingElse) {
  // Blanks, quotes, a command substitution and a command separator.
  std::string node = dirs.root() + "/n 'q\" $(touch PWNED);touch PWNED2";
  fs::create_directories(node);
  auto options = dirs.CallOptions();
  options.cwd = node;
  Start(options);
  door->Send("D\r");
  ASSERT_TRUE(Expect("Finished.", 30000)) << door->caller().Dump();
  ASSERT_TRUE(Expect("] ? "));
  door->Send("Z");
  ASSERT_TRUE(Expect("Zmodem\r\n"));
  EXPECT_EQ(Receive({"rz", "-y"}), 0) << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  ASSERT_TRUE(Expect(" - SUCCESSFUL! CPS = ")) << door->caller().Dump();
  EXPECT_EQ(qtest::ReadWholeFile(inbox.Path(qtest::TodaysArchive())),
            qtest::ReadWholeFile(node + "/" + qtest::TodaysArchive()));
  ExpectWholeArchive(inbox.Path(qtest::TodaysArchive()));
  for (const auto& e : fs::recursive_directory_iterator(dirs.root())) {
    std::string n = e.path().filename();
    EXPECT_TRUE(n != "PWNED" && n != "PWNED2") << e.path();
  }
  EXPECT_FALSE(fs::exists("PWNED"));
}

TEST_F(Download, TheCarrierDropsWhileZipRuns) {
  // A zip that takes its time before it packs, and one that hangs and
  // ignores SIGTERM (it and what it started are killed after the grace).
  for (bool ignoresTerm : {false, true}) {
    SCOPED_TRACE(ignoresTerm ? "zip ignores SIGTERM" : "zip ends on SIGTERM");
    qtest::TempDir bin;
    std::string log = bin.Path("runs");
    if (ignoresTerm) {
      std::string path =
          bin.Write("zip", "#!/bin/sh\ntrap '' TERM\necho $$ >> '" + log + "'\nsleep 60 & wait\n");
      chmod(path.c_str(), 0755);
    } else {
      CountingZip(bin, log, 30);
    }
    auto options = dirs.CallOptions();
    options.env.push_back("PATH=" + bin.path() + ":/usr/bin:/bin");
    from = 0;
    Start(options);
    door->Send("D\r");
    ASSERT_TRUE(Expect("Please be patient."));
    // zip's pid, its whole line; the door says nothing while zip waits.
    ASSERT_TRUE(qtest::WaitForFile(
        log, [](const std::string& p) { return Lines(p) > 0; }, kWait));
    ASSERT_EQ(Lines(log), 1);
    pid_t zip = static_cast<pid_t>(std::stol(qtest::ReadWholeFile(log)));
    auto start = std::chrono::steady_clock::now();
    door->HangUp();
    auto exit = door->WaitExit(15000);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    int fd = static_cast<int>(syscall(SYS_pidfd_open, zip, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 5000), 1) << "zip is still running";
      close(fd);
    }
    for (const auto& e : fs::directory_iterator(dirs.node())) {
      std::string n = e.path().filename();
      // No archive, no work file; the door's record where there is no syslog.
      EXPECT_TRUE(n == "DOOR.SYS" || n == "quillan.log") << n;
    }
  }
}

// zip runs on the sysop's terminal and has its keys; the sysop's F10 at a
// monitor still ends the call at once, not when zip's time is up.
TEST_F(Download, AMonitorsF10EndsTheCallWhileZipHangsOnTheSysopsTerminal) {
  qtest::TempDir bin;
  std::string log = bin.Path("runs");
  std::string path =
      bin.Write("zip", "#!/bin/sh\ntrap '' TERM\necho $$ >> '" + log + "'\nsleep 60 & wait\n");
  chmod(path.c_str(), 0755);
  auto options = dirs.CallOptions();
  options.lineOnSecondPty = true;
  options.env.push_back("PATH=" + bin.path() + ":/usr/bin:/bin");
  Start(options);
  PtyCaller::Options mo;
  mo.args = {"monitor", "1"};
  mo.rows = 26;
  mo.callerEncoding = qtest::Encoding::kUtf8;
  mo.runtimeDir = door->RuntimeDir();
  mo.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  mo.unsetEnv = {"LINES", "COLUMNS"};
  PtyCaller monitor(mo);
  ASSERT_TRUE(monitor.WaitFor("Force Exit", kWait)) << monitor.caller().Dump();
  door->Send("D\r");
  ASSERT_TRUE(Expect("Please be patient."));
  ASSERT_TRUE(qtest::WaitForFile(
      log, [](const std::string& p) { return Lines(p) > 0; }, kWait));
  ASSERT_TRUE(monitor.Send(qtest::kF10));
  // Before, the door read no key while zip had the terminal: it ended when
  // zip's two minutes were up.
  auto exit = door->WaitExit(15000);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_NE(door->LocalBytes().find("The sysop ended the call (F10)."), std::string::npos);
}

// The sender waits for a receiver that never starts; the line's end, or
// the door told to end, ends the transfer and the door at once.
TEST_F(Download, TheCarrierDropsOrASignalComesWhileTheArchiveIsSent) {
  struct End {
    const char* name;
    std::function<void(PtyCaller&)> act;
    const char* reason;
  } ends[] = {
      {"hang-up", [](PtyCaller& d) { d.HangUp(); }, "No Carrier."},
      {"SIGHUP", [](PtyCaller& d) { d.Kill(SIGHUP); }, "No Carrier."},
      {"SIGTERM", [](PtyCaller& d) { d.Kill(SIGTERM); }, "The door was told to end."},
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.name);
    from = 0;
    // The last words on the sysop's terminal.
    auto options = dirs.CallOptions();
    options.lineOnSecondPty = true;
    Start(options);
    door->Send("D\r");
    ASSERT_TRUE(Expect("] ? ", 30000));
    door->Send("Z");
    ASSERT_TRUE(Expect("Zmodem\r\n"));
    auto start = std::chrono::steady_clock::now();
    e.act(*door);
    auto exit = door->WaitExit(15000);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    std::string words = std::string("quillan: node 1: ") + e.reason + " Exit code 0.";
    EXPECT_NE(door->LocalBytes().find(words), std::string::npos) << door->local().Dump();
  }
}

// The sysop's side: the window on the local terminal while ZMODEM waits for
// a receiver, Ctrl+PgDn to abort, and the status rows as they were.
TEST_F(Download, TheSysopsWindowAndCtrlPgDn) {
  auto options = dirs.CallOptions();
  options.lineOnSecondPty = true;
  Start(options);
  auto& local = door->local();
  // The terminal's output arrives in pieces: wait for the whole status area.
  ASSERT_TRUE(door->WaitFor(
      [&] { return local.Contains("Time Left") && local.Contains("Force Exit"); }, kWait))
      << local.Dump();
  door->Pump(100);
  std::string row24 = local.Text(24, 1, 70), row25 = local.RowText(25, qtest::Trim::kKeep);
  door->Send("D\r");
  ASSERT_TRUE(Expect("] ? ", 30000));
  door->Send("Z");
  ASSERT_TRUE(door->WaitFor(
      [&] {
        return local.Contains(" Quillan Download Active ") &&
               local.Contains(" Press <CTRL> PgDn to abort transfer ") &&
               local.Contains("Sending \u00bb    [" + qtest::TodaysArchive() + "]");
      },
      kWait))
      << local.Dump();
  door->SendLocal("\x1b[6;5~");  // Ctrl+PgDn
  ASSERT_TRUE(Expect(" Failed.", 30000)) << door->caller().Dump();
  ASSERT_TRUE(door->WaitFor([&] { return !local.Contains("Download Active"); }, kWait))
      << local.Dump();
  EXPECT_EQ(local.Text(24, 1, 70), row24);
  EXPECT_EQ(local.RowText(25, qtest::Trim::kKeep), row25);
  EXPECT_EQ(local.Text(24, 79, 2), "  ");
}

// A local test call: the archive is copied to a directory the sysop types.
TEST_F(Download, ALocalCallCopiesTheArchive) {
  PtyCaller::Options options;
  options.program = dirs.binary();
  options.args = {"LOCAL"};
  options.cwd = dirs.door();
  options.lineOnSecondPty = true;
  door = std::make_unique<PtyCaller>(options);
  ASSERT_TRUE(door->WaitForLocal("C D Q", kWait)) << door->local().Dump();
  door->SendLocal("D\r");
  ASSERT_TRUE(door->WaitForLocal("Enter Path to Copy Files To: [", 30000)) << door->local().Dump();
  std::string target = inbox.path() + "/a/b";  // missing parents
  door->SendLocal(target + "\r");
  ASSERT_TRUE(door->WaitForLocal("Transfered: " + qtest::TodaysArchive(), kWait))
      << door->local().Dump();
  ASSERT_TRUE(door->WaitForLocal("to continue?", kWait));
  EXPECT_EQ(qtest::ReadWholeFile(target + "/" + qtest::TodaysArchive()),
            qtest::ReadWholeFile(dirs.door() + "/" + qtest::TodaysArchive()));
  ExpectWholeArchive(target + "/" + qtest::TodaysArchive());
  door->SendLocal("\r");
  ASSERT_TRUE(door->WaitForLocal("C D Q", kWait));
  door->SendLocal("Q\r");
  auto exit = door->WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

}  // namespace

// Paths as today's systems have them: a node directory and a door directory
// of over 200 characters, the door's own directory named with , ; [ + and a
// blank. The menu, an article and a download all work there.
TEST_F(Download, LongAndUnusualPathsEndToEnd) {
  DoorDirs odd(true, std::string(150, 'd') + "/ledgerly news,v2;[daily]+extra",
               "bbs/" + std::string(100, 'n') + "/" + std::string(100, 'o') + "/node12");
  ASSERT_GE(odd.door().size(), 200u);
  ASSERT_GE(odd.node().size(), 200u);
  Start(odd.CallOptions());
  door->Send("5\r");
  ASSERT_TRUE(Expect("Articles available in: ")) << door->caller().Dump();
  ASSERT_TRUE(Expect("Insurance"));
  ASSERT_TRUE(Expect("Enter Topic to read? "));
  door->Send("1\r");
  ASSERT_TRUE(Expect("STORM CLAIMS PUSH NORTHGATE MUTUAL INTO LOSS")) << door->caller().Dump();
  ASSERT_TRUE(Expect("]top? ")) << door->caller().Dump();
  door->Send("S");
  ASSERT_TRUE(Expect("to continue? ")) << door->caller().Dump();
  door->Send("\r\r");
  ASSERT_TRUE(Expect(kMenuPrompt)) << door->caller().Dump();
  door->Send("D\r");
  ASSERT_TRUE(Expect("Finished.", 30000)) << door->caller().Dump();
  ASSERT_TRUE(Expect("] ? "));
  door->Send("Z");
  ASSERT_TRUE(Expect("Zmodem\r\n"));
  EXPECT_EQ(Receive({"rz", "-y"}), 0) << qtest::ReadWholeFile(inbox.Path(".peer.log"));
  ASSERT_TRUE(Expect(" - SUCCESSFUL! CPS = ")) << door->caller().Dump();
  std::string archive = odd.node() + "/" + qtest::TodaysArchive();
  EXPECT_EQ(qtest::ReadWholeFile(inbox.Path(qtest::TodaysArchive())),
            qtest::ReadWholeFile(archive));
  ExpectWholeArchive(inbox.Path(qtest::TodaysArchive()));
  door->Send("\r");
  ASSERT_TRUE(Expect(kMenuPrompt));
  door->Send("Q\r");
  auto exit = door->WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_FALSE(fs::exists(odd.node() + "/READFILE.TXT"));
}

// "quillan LOCAL" started from any directory serves the issue of the door's
// own directory, and makes its work files where it was started.
TEST_F(Download, ALocalCallStartedElsewhereServesTheDoorsIssue) {
  qtest::TempDir elsewhere;
  PtyCaller::Options options;
  options.program = dirs.binary();
  options.args = {"LOCAL"};
  options.cwd = elsewhere.path();
  options.lineOnSecondPty = true;
  door = std::make_unique<PtyCaller>(options);
  auto& local = door->local();
  ASSERT_TRUE(door->WaitForLocal("L E D G E R L Y", kWait)) << local.Dump();
  door->SendLocal("5\r");
  ASSERT_TRUE(door->WaitForLocal("Articles available in: Insurance", kWait)) << local.Dump();
  EXPECT_FALSE(local.Contains("not found"));
  door->SendLocal("1\r");
  ASSERT_TRUE(door->WaitForLocal("]top?", kWait)) << local.Dump();
  // The article's work file lies where the call was started.
  EXPECT_TRUE(fs::exists(elsewhere.Path("READFILE.TXT")));
  EXPECT_FALSE(fs::exists(dirs.door() + "/READFILE.TXT"));
  door->SendLocal("S");
  ASSERT_TRUE(door->WaitForLocal("to continue?", kWait)) << local.Dump();
  door->SendLocal("\r\r");
  ASSERT_TRUE(door->WaitForLocal("QUILLAN MENU", kWait)) << local.Dump();
  door->SendLocal("Q\r");
  auto exit = door->WaitExit(kWait);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}
