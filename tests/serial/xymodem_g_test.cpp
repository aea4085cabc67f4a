// The streaming modes, YMODEM-G and XMODEM-1K-G, against the independent
// receiver in tests/peers (no lrzsz program speaks them), over a pty pair
// and over a socketpair. That receiver never ACKs a data block, so a sender
// that waited for one would fail here.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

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
using xytest::TestFile;

const std::string kReceiver = std::string(QUILLAN_BUILD_DIR) + "/peers/g_receiver";

// SIGPIPE is ignored for the whole process and stays so. The two true arguments ask RunSender for
// 1K blocks and for the streaming mode, and nullptr means no status callback, so nothing steps in
// during a run.
Outcome SendStreaming(Link link, const std::vector<std::string>& argv, const std::string& dir,
                      bool batch, const std::vector<std::string>& paths) {
  signal(SIGPIPE, SIG_IGN);  // a receiver that gives up closes the line
  return xytest::RunSender(link, argv, dir, dir + "/g_receiver.log", batch, true, paths, nullptr,
                           true);
}

class StreamingTest : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing receiver shows up as
    // one clear failure and not as a skipped test.
    ASSERT_EQ(access(kReceiver.c_str(), X_OK), 0)
        << kReceiver << " is missing: build the peer-g_receiver target";
  }
  qtest::TempDir dir;
};

TEST_P(StreamingTest, YmodemGBatchArrivesWhole) {
  std::vector<TestFile> files = InteropFiles(3 * 1024 * 1024 + 333);
  std::vector<std::string> paths;
  for (const TestFile& f : files) paths.push_back(dir.Write("src/" + f.name, f.content));
  dir.Write("in/.keep", "");
  Outcome o =
      SendStreaming(GetParam(), {kReceiver, "--ymodem-g", dir.Path("in")}, dir.path(), true, paths);
  EXPECT_EQ(o.status, KitCode::kOk) << ErrorText(o.status) << "\n" << o.receiverLog;
  EXPECT_EQ(o.receiverExit, 0) << o.receiverLog;
  // Read after the transfer, this catches a sender that finished the batch in plain YMODEM.
  EXPECT_EQ(o.protocolType, ProtocolKind::kYmodemG);
  // A start and an end for each file: the seven interop files give 14 events. Only the count is
  // checked here, not the order.
  EXPECT_EQ(o.events.size(), 2 * files.size());
  for (const TestFile& f : files) {
    SCOPED_TRACE(f.name);
    // YMODEM must reproduce the exact length, so unlike XMODEM below no padding is allowed.
    // Comparing inside EXPECT_TRUE keeps megabytes of binary out of a failure message.
    EXPECT_TRUE(ReadWholeFile(dir.Path("in/" + f.name)) == f.content) << "the data differ";
  }
}

TEST_P(StreamingTest, Xmodem1KGEveryFileArrivesWhole) {
  for (const TestFile& f : InteropFiles(3 * 1024 * 1024 + 333)) {
    SCOPED_TRACE(f.name);
    std::string src = dir.Write("src/" + f.name, f.content);
    // XMODEM carries one file and no name, so each file gets its own sender and receiver, and
    // got.bin is reused from one round to the next.
    Outcome o = SendStreaming(GetParam(), {kReceiver, "--xmodem-1k-g", dir.Path("got.bin")},
                              dir.path(), false, {src});
    EXPECT_EQ(o.status, KitCode::kOk) << ErrorText(o.status) << "\n" << o.receiverLog;
    EXPECT_EQ(o.receiverExit, 0) << o.receiverLog;
    EXPECT_EQ(o.protocolType, ProtocolKind::kXmodem1KG);
    EXPECT_EQ(o.events, (std::vector<LogEvent>{LogEvent::kFileStarts, LogEvent::kFileSent}));
    std::string got = ReadWholeFile(dir.Path("got.bin"));
    // Must be fatal: with a shorter copy the unsigned subtraction below would wrap round to a huge
    // number.
    ASSERT_GE(got.size(), f.content.size());
    EXPECT_TRUE(got.compare(0, f.content.size(), f.content) == 0) << "the data differ";
    EXPECT_EQ(got.find_first_not_of('\x1A', f.content.size()), std::string::npos);
    // Padding is less than one 1K block: 1025 bytes fill at most two blocks, 2048 bytes, of which
    // 1023 are padding. An empty file must stay empty.
    EXPECT_LT(got.size() - f.content.size(), f.content.empty() ? 1u : 1024u);
  }
}

TEST_P(StreamingTest, ReceiverCancelStopsTheStream) {
  // Relies on InteropFiles putting the large random file last.
  std::string src = dir.Write("src/big.bin", InteropFiles(3 * 1024 * 1024).back().content);
  dir.Write("in/.keep", "");
  auto start = std::chrono::steady_clock::now();
  Outcome o =
      SendStreaming(GetParam(), {kReceiver, "--ymodem-g", dir.Path("in"), "--cancel-after", "40"},
                    dir.path(), true, {src});
  // The time also covers starting the receiver and waiting for its exit, so a receiver that
  // lingers fails this too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(o.receiverExit, 3) << o.receiverLog;
  // The CANs may beat the receiver's leaving the line, or not.
  EXPECT_TRUE(o.status == KitCode::kCancelledByReceiver || o.status == KitCode::kLineGone)
      << ErrorText(o.status);
  // Must be fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(o.events.back(), LogEvent::kFileFailed);
}

INSTANTIATE_TEST_SUITE_P(GReceiver, StreamingTest, ::testing::Values(Link::kPty, Link::kSocketPair),
                         [](const auto& param_info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // and underscores.
                           return std::string(xytest::LinkName(param_info.param));
                         });

}  // namespace
}  // namespace tarnell
