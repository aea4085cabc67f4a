// The X/YMODEM sender against lrzsz's receivers, over a pty pair and over a
// socketpair: rx (checksum), rx -c (CRC, with 128-byte and with 1K blocks)
// and rb for YMODEM batches. The received files are compared byte for byte,
// not the exit codes. A receiver that is killed mid-file must leave the
// sender with Status() set and log event 6 within a few seconds.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "serial/fd_port.h"
#include "serial/kit_status.h"
#include "serial/transfer_engine.h"
#include "serial/xymodem.h"
#include "tests/common/temp_dir.h"
#include "tests/serial/xymodem_peer.h"

namespace tarnell {
namespace {

using xytest::InteropFiles;
using xytest::Link;
using xytest::Outcome;
using xytest::PeerProcess;
using xytest::ReadWholeFile;
using xytest::RunSender;
using xytest::TestFile;

constexpr size_t kRandomBytes = 2 * 1024 * 1024 + 333;
// 128-byte blocks wait for an answer every 128 bytes: less data keeps the
// test quick.
constexpr size_t kRandomBytesSmallBlocks = 640 * 1024 + 333;

bool HaveLrzsz() {
  return xytest::OnPath("rx") && xytest::OnPath("rb");
}

#define SKIP_WITHOUT_LRZSZ()                                       \
  if (!HaveLrzsz())                                                \
  GTEST_SKIP() << "lrzsz (rx, rb) is not installed: SKIPPING the " \
                  "X/YMODEM interop test"

// A write to a receiver that died must fail with EPIPE, not kill the test.
class IgnoreSigpipe : public ::testing::Environment {
 public:
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};
const auto* const kIgnoreSigpipe = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

// XMODEM leaves the padding on: the file, then 0x1A up to the block's end.
void ExpectPaddedCopy(const std::string& got, const std::string& sent) {
  ASSERT_GE(got.size(), sent.size());
  EXPECT_EQ(got.size() % 128, 0u);
  EXPECT_LT(got.size() - sent.size(), sent.empty() ? 1u : 1024u);
  EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0) << "the data differ";
  EXPECT_EQ(got.find_first_not_of('\x1A', sent.size()), std::string::npos);
}

struct RxCase {
  const char* name;
  bool oneK;
  bool crc;  // rx -c
  ProtocolKind protocolType;
  CheckKind checkType;
};

class XmodemToRxTest : public ::testing::TestWithParam<std::tuple<RxCase, Link>> {};

TEST_P(XmodemToRxTest, EveryFileArrivesWhole) {
  SKIP_WITHOUT_LRZSZ();
  const auto& [c, link] = GetParam();
  qtest::TempDir dir;
  for (const TestFile& f : InteropFiles(c.oneK ? kRandomBytes : kRandomBytesSmallBlocks)) {
    SCOPED_TRACE(f.name);
    std::string src = dir.Write("src/" + f.name, f.content);
    std::vector<std::string> argv = {"rx", "-q"};
    if (c.crc) argv.push_back("-c");
    argv.push_back("got.bin");
    Outcome o = RunSender(link, argv, dir.path(), dir.Path("rx.log"), false, c.oneK, {src});
    EXPECT_EQ(o.status, KitCode::kOk) << ErrorText(o.status) << "\n" << o.receiverLog;
    EXPECT_EQ(o.receiverExit, 0) << o.receiverLog;
    EXPECT_EQ(o.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent}));
    EXPECT_EQ(o.protocolType, c.protocolType);
    EXPECT_EQ(o.checkType, c.checkType);
    ExpectPaddedCopy(ReadWholeFile(dir.Path("got.bin")), f.content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, XmodemToRxTest,
    ::testing::Combine(
        ::testing::Values(RxCase{"Checksum", false, false, ProtocolKind::kXmodem, CheckKind::kSum},
                          RxCase{"Crc", false, true, ProtocolKind::kXmodemCrc, CheckKind::kCrc16},
                          RxCase{"OneK", true, true, ProtocolKind::kXmodem1K, CheckKind::kCrc16}),
        ::testing::Values(Link::kPty, Link::kSocketPair)),
    [](const auto& param_info) {
      return std::string(std::get<0>(param_info.param).name) +
             xytest::LinkName(std::get<1>(param_info.param));
    });

class YmodemToRbTest : public ::testing::TestWithParam<Link> {};

TEST_P(YmodemToRbTest, BatchArrivesWholeWithNamesKept) {
  SKIP_WITHOUT_LRZSZ();
  qtest::TempDir dir;
  std::vector<TestFile> files = InteropFiles(kRandomBytes);
  files.push_back({"Two words.txt", "a name with a blank\r\n"});
  std::vector<std::string> paths;
  for (const TestFile& f : files) paths.push_back(dir.Write("src/" + f.name, f.content));
  dir.Write("in/.keep", "");
  Outcome o =
      RunSender(GetParam(), {"rb", "-q"}, dir.Path("in"), dir.Path("rb.log"), true, true, paths);
  EXPECT_EQ(o.status, KitCode::kOk) << ErrorText(o.status) << "\n" << o.receiverLog;
  EXPECT_EQ(o.receiverExit, 0) << o.receiverLog;
  EXPECT_EQ(o.protocolType, ProtocolKind::kYmodem);
  std::vector<LogEvent> expected;
  for (size_t i = 0; i < files.size(); ++i) {
    expected.push_back(LogEvent::kFileStarts);
    expected.push_back(LogEvent::kFileSent);
  }
  EXPECT_EQ(o.events, expected);
  for (const TestFile& f : files) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(dir.Exists("in/" + f.name));
    EXPECT_TRUE(ReadWholeFile(dir.Path("in/" + f.name)) == f.content) << "the data differ";
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, YmodemToRbTest, ::testing::Values(Link::kPty, Link::kSocketPair),
                         [](const auto& param_info) {
                           return std::string(xytest::LinkName(param_info.param));
                         });

struct KillCase {
  const char* name;
  Link link;
  int signal;
  // SIGTERM: rx sends its CANs as it goes, though a block we send first may
  // meet the closed line; SIGKILL: the line just goes.
  std::vector<KitCode> statuses;
};

class ReceiverKilledTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(ReceiverKilledTest, SenderFailsTheFileAndReturnsPromptly) {
  SKIP_WITHOUT_LRZSZ();
  const KillCase& c = GetParam();
  qtest::TempDir dir;
  std::string src = dir.Write("src/big.bin", InteropFiles(kRandomBytes).back().content);
  bool killed = false;
  std::chrono::steady_clock::time_point killedAt;
  Outcome o = RunSender(c.link, {"rx", "-q", "-c", "got.bin"}, dir.path(), dir.Path("rx.log"),
                        false, true, {src}, [&](TransferEngine& e, PeerProcess& peer) {
                          if (!killed && e.BytesTransferred() > 100000) {
                            killed = true;
                            killedAt = std::chrono::steady_clock::now();
                            peer.Signal(c.signal);
                          }
                        });
  ASSERT_TRUE(killed);
  // Well inside one reply timeout: the sender noticed, it did not wait it out.
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, std::chrono::seconds(8));
  EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), o.status), c.statuses.end())
      << ErrorText(o.status);
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(o.events.back(), LogEvent::kFileFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, ReceiverKilledTest,
    ::testing::Values(KillCase{"TermPty",
                               Link::kPty,
                               SIGTERM,
                               {KitCode::kCancelledByReceiver, KitCode::kLineGone}},
                      KillCase{"TermSocketPair",
                               Link::kSocketPair,
                               SIGTERM,
                               {KitCode::kCancelledByReceiver, KitCode::kLineGone}},
                      KillCase{"KillPty", Link::kPty, SIGKILL, {KitCode::kLineGone}},
                      KillCase{"KillSocketPair", Link::kSocketPair, SIGKILL, {KitCode::kLineGone}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnell
