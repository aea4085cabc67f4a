// The ZMODEM sender against lrzsz's rz, an independent receiver, over a pty
// pair and a socketpair. What counts is the received files, compared byte
// for byte: rz exits 0 after skipping a file too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "serial/fd_port.h"
#include "serial/kit_status.h"
#include "serial/transfer_engine.h"
#include "support/clock.h"
#include "tests/common/file_wait.h"
#include "tests/common/temp_dir.h"
#include "tests/serial/zmodem_peer.h"

namespace tarnell {
namespace {

using qtest::PeerProcess;
using ztest::LinkKind;

// Sends files with the kit's sender to a real rz process and compares what rz wrote with the bytes
// that were sent. Most tests start rz on a link, let Send() drive the engine in this process until
// Transmit returns, then reap rz and check the status, the logged events and the received file.
// Some put a relay between the two ends to damage, hold or count bytes, some end the transfer
// midway from a second thread or the abort hook, and the last two run the command-line tool in
// place of Send(). Test data comes from fixed seeds, so a failing run can be repeated with the
// same bytes.
std::string Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Every byte value, every escaped byte next to each other, and "@" CR in
// both parities.
std::string Escapes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  // The literal holds no NUL, so += takes all 18 bytes of it. 256 + 40 * 18 makes 976 bytes, which
  // fits in a single 1024-byte subpacket.
  for (int rep = 0; rep < 40; ++rep)
    s += "\x18\x18\x10\x90\x11\x91\x13\x93@\r@\x8d\xc0\r\xc0\x8d*\x18";
  return s;
}

::testing::AssertionResult SameFile(const std::string& path, const std::string& want) {
  // Tested before reading, so that a file that never arrived is reported as such and not as an
  // empty one.
  if (access(path.c_str(), R_OK) != 0)
    return ::testing::AssertionFailure() << path << " was not received";
  std::string got = qtest::ReadWholeFile(path);
  if (got == want) return ::testing::AssertionSuccess();
  // When one string is a prefix of the other, the index reported is the length of the shorter:
  // 1024 bytes received of 1025 gives a first difference at 1024.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << path << ": " << got.size() << " bytes, want "
                                       << want.size() << ", first difference at " << i;
}

// What one Send() produced. The status stays at -1 if ZmodemInit gives no engine, and ms covers
// Transmit alone, not the draining of the output after it.
struct Outcome {
  KitCode status = KitCode{-1};
  std::vector<LogEvent> events;
  int64_t ms = 0;
};

class ZmodemLrzszTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qtest::OnPath("rz")) GTEST_SKIP() << "SKIP: lrzsz's rz is not installed";
    // Some tests kill rz while we are still writing. With the default action a write to the closed
    // link would end the whole test program; ignored, it comes back as an error the sender can
    // handle.
    signal(SIGPIPE, SIG_IGN);
    mkdir(recv.Path("in").c_str(), 0755);
  }

  // Sends `paths` over `fd` with the kit's sender, in this process.
  Outcome Send(int fd, const std::vector<std::string>& paths, bool recovery = false,
               std::function<bool(TransferEngine&)> abort = {}) {
    SystemClock clock;
    // The link is one two-way descriptor, so it serves for both reading and writing.
    FdPort port(fd, fd, clock);
    auto engine = ZmodemInit(port, clock, DiskFiles());
    Outcome out;
    if (!engine) return out;
    // The hook belongs to the port and takes no argument; the wrapper hands the engine to the
    // test's function, which can then decide by the engine's progress.
    if (abort) port.SetAbortHook([&] { return abort(*engine); });
    engine->SetLogHook([&](TransferEngine&, LogEvent e) { out.events.push_back(e); });
    engine->ZmodemSetRecovery(recovery);
    engine->ZmodemSetWindow(window);
    size_t next = 0;
    engine->SetNextFileHook([&](TransferEngine&, std::string& name) {
      // Returning false ends the batch. The hook keeps its place in next, which lives until
      // Transmit has returned.
      if (next >= paths.size()) return false;
      name = paths[next++];
      return true;
    });
    auto t0 = std::chrono::steady_clock::now();
    engine->Transmit();
    out.ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    out.status = engine->Status();
    // Gives the last bytes, such as the end of the session or a cancel string, up to two seconds
    // to leave before the port is closed.
    port.WaitOutput(0, 2000);
    port.Close();
    return out;
  }
  std::string In(const std::string& name) { return recv.Path("in/" + name); }
  std::string Log() { return recv.Path("rz.log"); }

  qtest::TempDir files, recv;
  // Set it before calling Send(), which passes it to the engine; 0 is what the tests use for no
  // window.
  int64_t window = 0;  // the sysop's ZMODEM window for Send()
};

// Runs its tests once for each link name; LinkKind turns the name into the link.
class ZmodemLinkTest : public ZmodemLrzszTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZmodemLinkTest, BatchOfEdgeSizesEscapesAndRandomData) {
  struct F {
    std::string name, data;
  };
  // The sizes lie around the 1024-byte subpacket: one byte short of it, exactly full, and one byte
  // over, which leaves a second subpacket of a single byte. The empty file has no data at all, and
  // the 3 MB one makes a long stream.
  std::vector<F> batch = {{"empty", ""},
                          {"one", "x"},
                          {"k1023", Random(1023, 1)},
                          {"k1024", Random(1024, 2)},
                          {"k1025", Random(1025, 3)},
                          {"Escapes.DAT", Escapes()},
                          {"random.bin", Random(3 << 20, 4)}};
  std::vector<std::string> paths;
  for (auto& f : batch) paths.push_back(files.Write(f.name, f.data));
  PeerProcess rz(LinkKind(GetParam()), {"rz", "-q"}, recv.Path("in"), Log());
  ASSERT_TRUE(rz.Started());
  Outcome o = Send(rz.fd(), paths);
  rz.CloseFd();
  EXPECT_EQ(rz.WaitOrKill(10000), 0);
  EXPECT_EQ(o.status, KitCode::kOk) << ErrorText(o.status);
  // A start and an ending for each file, so 14 events for these seven.
  EXPECT_EQ(o.events.size(), 2 * batch.size());
  for (auto& f : batch) EXPECT_TRUE(SameFile(In(f.name), f.data));
}

TEST_P(ZmodemLinkTest, EscapedControlsWhenTheReceiverAsks) {
  std::string data = Escapes() + Random(100000, 5);
  // With -e rz asks the sender to escape all control characters, which Escapes() and the random
  // bytes supply in plenty.
  PeerProcess rz(LinkKind(GetParam()), {"rz", "-q", "-e"}, recv.Path("in"), Log());
  ASSERT_TRUE(rz.Started());
  Outcome o = Send(rz.fd(), {files.Write("ctl", data)});
  rz.CloseFd();
  rz.WaitOrKill(10000);
  EXPECT_EQ(o.status, KitCode::kOk) << ErrorText(o.status);
  EXPECT_TRUE(SameFile(In("ctl"), data));
}

INSTANTIATE_TEST_SUITE_P(Links, ZmodemLinkTest, ::testing::Values("pty", "socket"),
                         [](const auto& param_info) { return std::string(param_info.param); });

TEST_F(ZmodemLrzszTest, InjectedCrcErrorsAreRecovered) {
  std::string data = Random(1 << 20, 6);
  // rz itself pretends a CRC error about every 50000 bytes, so this 1 MB file meets some twenty of
  // them.
  PeerProcess rz(LinkKind("socket"), {"rz", "-q", "--errors", "50000"}, recv.Path("in"), Log());
  ASSERT_TRUE(rz.Started());
  Outcome o = Send(rz.fd(), {files.Write("e.bin", data)});
  rz.CloseFd();
  rz.WaitOrKill(20000);
  EXPECT_EQ(o.status, KitCode::kOk) << ErrorText(o.status);
  EXPECT_TRUE(SameFile(In("e.bin"), data));
}

// rz rejects a subpacket every 30 KB or so, and everything we sent after
// it reaches rz first, however much that is: rz counts it as garbage, asks
// again every few kilobytes of it and gives up after twenty such requests in
// a row. The sender must not answer each repeat with yet another frame, and
// with a window set it must not run further ahead of the receiver.
TEST_F(ZmodemLrzszTest, RejectedSubpacketsThroughADeepBufferAreRecovered) {
  for (int64_t w : {int64_t{0}, int64_t{65536}}) {
    for (const char* kind : {"pty", "socket"}) {
      SCOPED_TRACE(std::string(kind) + " window " + std::to_string(w));
      window = w;
      // A fresh directory for each round: the two windows use the same file names, and rz would
      // skip a file left by an earlier round.
      qtest::TempDir dir;
      std::string data = Random(2 << 20, 14);
      // There are two links here: the sender talks to the relay over this one, and the relay talks
      // to rz over rz's own.
      qtest::LinkEnds near = qtest::OpenLink(LinkKind(kind));
      ASSERT_GE(near.ours, 0);
      PeerProcess rz(LinkKind(kind), {"rz", "-q", "--errors", "30000"}, dir.path(),
                     dir.Path("rz.log"));
      ASSERT_TRUE(rz.Started());
      Outcome o;
      size_t deepest = 0;
      {
        ztest::HoldingRelay relay(near.ours, rz.fd());
        o = Send(near.theirs, {files.Write(std::string("deep-") + kind, data)});
        near.CloseTheirs();
        EXPECT_EQ(rz.WaitOrKill(30000), 0);
        // Read while the relay still exists; it is gone at the end of this block.
        deepest = relay.deepest.load();
      }
      EXPECT_EQ(o.status, KitCode::kOk) << ErrorText(o.status);
      EXPECT_TRUE(SameFile(dir.Path(std::string("deep-") + kind), data));
      // The relay held what we sent ahead of rz: at most about a window.
      if (w > 0) {
        // 200000 is about three windows (3 * 65536 = 196608), which leaves room for overhead, yet
        // is far below the 2 MB that could pile up if the sender ignored the window.
        EXPECT_LT(deepest, 200000u);
      }
    }
  }
}

TEST_F(ZmodemLrzszTest, DamagedLineGivesTheFileIntactOrACleanFailure) {
  // Several seeds, each a different pattern of dropped, flipped and doubled
  // bytes in both directions.
  for (uint32_t seed : {11u, 12u, 13u}) {
    qtest::TempDir dir;
    std::string data = Random(400000, seed);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    PeerProcess rz(LinkKind("socket"), {"rz", "-q"}, dir.path(), dir.Path("rz.log"));
    ASSERT_TRUE(rz.Started());
    Outcome o;
    {
      // Sits between sv[1] and rz, while the sender has sv[0]. The block ends the relay before
      // sv[1], which it works on, is closed.
      ztest::Relay relay(sv[1], rz.fd(), 60000, seed);
      o = Send(sv[0], {files.Write("noisy" + std::to_string(seed), data)});
      close(sv[0]);
      rz.WaitOrKill(20000);
      // Without a single fault the round would show nothing about a damaged line.
      EXPECT_GT(relay.faults.load(), 0);
    }
    close(sv[1]);
    EXPECT_LT(o.ms, 90000);
    // Either ending is accepted, but a status of kOk must go with an intact file and exactly one
    // start and one sent event.
    if (o.status == KitCode::kOk) {
      EXPECT_TRUE(SameFile(dir.Path("noisy" + std::to_string(seed)), data)) << "seed " << seed;
      EXPECT_EQ(o.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent}));
    } else {
      EXPECT_EQ(o.events.back(), LogEvent::kFileFailed) << "seed " << seed;
    }
  }
}

TEST_F(ZmodemLrzszTest, CrashRecoverySendsOnlyTheRest) {
  std::string data = Random(1 << 20, 7);
  {
    // Leaves rz the first 600000 bytes as an interrupted transfer would. The block closes the
    // stream, so the bytes are in the file before rz looks at its size.
    std::ofstream part(In("resume.bin"), std::ios::binary);
    part.write(data.data(), 600000);
  }
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  PeerProcess rz(LinkKind("socket"), {"rz", "-q", "-r"}, recv.Path("in"), Log());
  ASSERT_TRUE(rz.Started());
  int64_t forward = 0;
  Outcome o;
  {
    ztest::Relay relay(sv[1], rz.fd());
    o = Send(sv[0], {files.Write("resume.bin", data)}, true);
    close(sv[0]);
    rz.WaitOrKill(10000);
    forward = relay.forward.load();
  }
  close(sv[1]);
  EXPECT_EQ(o.status, KitCode::kOk) << ErrorText(o.status);
  EXPECT_TRUE(SameFile(In("resume.bin"), data));
  // rz resumes at a whole kilobyte at or below what it holds; the escapes
  // add about three per cent.
  EXPECT_LT(forward, (static_cast<int64_t>(data.size()) - 598000) * 106 / 100);
}

TEST_F(ZmodemLrzszTest, ExistingFileIsSkippedAndTheBatchGoesOn) {
  {
    std::ofstream keep(In("keep.txt"));
    keep << "already here";
  }
  PeerProcess rz(LinkKind("pty"), {"rz", "-q"}, recv.Path("in"), Log());
  ASSERT_TRUE(rz.Started());
  std::string next = Random(5000, 8);
  Outcome o = Send(rz.fd(), {files.Write("keep.txt", "new text"), files.Write("next", next)});
  rz.CloseFd();
  rz.WaitOrKill(10000);
  EXPECT_EQ(o.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSkipped,
                                             LogEvent::kFileStarts, LogEvent::kFileSent}));
  // The skip stays in the final status although the second file arrived.
  EXPECT_EQ(o.status, KitCode::kFileSkipped);
  EXPECT_TRUE(SameFile(In("keep.txt"), "already here"));
  EXPECT_TRUE(SameFile(In("next"), next));
}

// True once the receiver has written a good part of the file: the ending
// that follows comes mid-file.
bool PastTheStart(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 200000;
}

// Endings mid-file: the engine must notice within a few seconds, fail the
// file with a status, and log it.
TEST_F(ZmodemLrzszTest, KilledReceiver) {
  for (const char* kind : {"pty", "socket"}) {
    auto rz = std::make_unique<PeerProcess>(
        LinkKind(kind), std::vector<std::string>{"rz", "-q", "-y"}, recv.Path("in"), Log());
    ASSERT_TRUE(rz->Started());
    std::atomic<int64_t> killedAt{0};
    std::string name = std::string("big-") + kind;
    std::string target = In(name);
    // Send() blocks this thread until the transfer is over, so the kill has to come from another
    // one.
    std::thread killer([&] {
      qtest::WaitForFile(target, PastTheStart, 20000);
      rz->Signal(SIGKILL);
      killedAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    });
    Outcome o = Send(rz->fd(), {files.Write(name, Random(25 << 20, 9))});
    // Taken before the join, so that only the sender's own reaction is measured. It includes the
    // up to two seconds Send() waits for output to drain.
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    // Joined before rz's descriptor is closed and before killedAt is read, since the thread uses
    // the one and writes the other.
    killer.join();
    rz->CloseFd();
    EXPECT_NE(o.status, KitCode::kOk) << kind;
    EXPECT_EQ(o.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileFailed}))
        << kind;
    EXPECT_LT(now - killedAt.load(), 5000) << kind;
  }
}

TEST_F(ZmodemLrzszTest, ReceiverCancels) {
  // rz answers SIGINT with its cancel string (CAN ... BS ...) and leaves.
  PeerProcess rz(LinkKind("socket"), {"rz", "-q", "-y"}, recv.Path("in"), Log());
  ASSERT_TRUE(rz.Started());
  std::string target = In("big");
  std::thread canceller([&] {
    qtest::WaitForFile(target, PastTheStart, 20000);
    rz.Signal(SIGINT);
  });
  Outcome o = Send(rz.fd(), {files.Write("big", Random(25 << 20, 10))});
  canceller.join();
  rz.CloseFd();
  // Which status comes depends on what the sender notices first, the cancel string or the closed
  // line.
  EXPECT_TRUE(o.status == KitCode::kCancelledByReceiver || o.status == KitCode::kLineGone)
      << ErrorText(o.status);
  EXPECT_EQ(o.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileFailed}));
  EXPECT_LT(o.ms, 20000);
}

TEST_F(ZmodemLrzszTest, AbortHookCancelsMidFileAndTheReceiverStops) {
  PeerProcess rz(LinkKind("pty"), {"rz", "-q", "-y"}, recv.Path("in"), Log());
  ASSERT_TRUE(rz.Started());
  Outcome o = Send(rz.fd(), {files.Write("big", Random(25 << 20, 11))}, false,
                   [](TransferEngine& e) { return e.BytesTransferred() > 1000000; });
  // Waited for ahead of CloseFd, because rz is meant to stop on the cancel string; -1 here means
  // it did not stop in time.
  int rzStatus = rz.WaitOrKill(5000);
  rz.CloseFd();
  EXPECT_EQ(o.status, KitCode::kUserAbort);
  EXPECT_EQ(o.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileFailed}));
  EXPECT_NE(rzStatus, 0);
  EXPECT_NE(rzStatus, -1) << "rz did not stop on the cancel";
  struct stat st {};
  // rz may keep the partial file or remove it. If it is there, it must be shorter than the full 25
  // MB.
  if (stat(In("big").c_str(), &st) == 0) {
    EXPECT_LT(st.st_size, 25 << 20);
  }
}

TEST_F(ZmodemLrzszTest, ToolSendsABatchOnItsStandardInputAndOutput) {
  std::string a = Random(300000, 12), b = Escapes();
  std::string pa = files.Write("a.bin", a), pb = files.Write("b.bin", b);
  qtest::LinkEnds link = qtest::OpenLink(LinkKind("pty"));
  ASSERT_GE(link.ours, 0);
  PeerProcess rz(link.ours, {"rz", "-q"}, recv.Path("in"), Log());
  PeerProcess tool(link.theirs, {QUILLAN_BUILD_DIR "/tarnell-send", "--zmodem", pa, pb},
                   files.path(), recv.Path("tool.log"));
  // Both processes have their ends by now. A copy left open here would keep the link alive after
  // one of them exits, and the other would not see the line close.
  link.CloseOurs();
  link.CloseTheirs();
  EXPECT_EQ(tool.WaitOrKill(20000), 0);
  EXPECT_EQ(rz.WaitOrKill(5000), 0);
  EXPECT_TRUE(SameFile(In("a.bin"), a));
  EXPECT_TRUE(SameFile(In("b.bin"), b));
}

TEST_F(ZmodemLrzszTest, ToolFailsWhenAFileDidNotArrive) {
  {
    std::ofstream keep(In("a.bin"));
    keep << "old";
  }
  std::string pa = files.Write("a.bin", "new");
  qtest::LinkEnds link = qtest::OpenLink(LinkKind("socket"));
  ASSERT_GE(link.ours, 0);
  PeerProcess rz(link.ours, {"rz", "-q"}, recv.Path("in"), Log());
  PeerProcess tool(link.theirs, {QUILLAN_BUILD_DIR "/tarnell-send", pa}, files.path(),
                   recv.Path("tool.log"));
  link.CloseOurs();
  link.CloseTheirs();
  // The skipped file has to show in the tool's exit status, even though the session itself can run
  // to its normal end.
  EXPECT_EQ(tool.WaitOrKill(20000), 1);
  rz.WaitOrKill(5000);
}

}  // namespace
}  // namespace tarnell
