// The ZMODEM sender against zmodem.js, a second receiver written apart from
// lrzsz, on the happy path: a batch arrives byte for byte. tools/install-deps
// puts zmodem.js into tests/serial/zmodemjs/node_modules; without node or
// that install the test is skipped, loudly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "serial/fd_port.h"
#include "serial/kit_status.h"
#include "serial/transfer_engine.h"
#include "support/clock.h"
#include "tests/common/temp_dir.h"
#include "tests/serial/zmodem_peer.h"

namespace tarnell {
namespace {

constexpr const char* kModules = QUILLAN_SOURCE_DIR "/tests/serial/zmodemjs/node_modules";

bool Installed() {
  // Looks for the package's own manifest, so an empty node_modules directory still counts as not
  // installed.
  struct stat st {};
  return stat((std::string(kModules) + "/zmodem.js/package.json").c_str(), &st) == 0;
}

TEST(ZmodemJsTest, BatchArrivesWhole) {
  if (!qtest::OnPath("node")) GTEST_SKIP() << "SKIP: node missing (tools/install-deps installs it)";
  if (!Installed())
    GTEST_SKIP() << "SKIP: zmodem.js is not in " << kModules
                 << " (tools/install-deps installs it from npm)";
  const std::string modules = kModules;
  // Without this, writing to the socket after node has exited could kill the whole test process
  // instead of failing the write.
  signal(SIGPIPE, SIG_IGN);
  qtest::TempDir files, out;
  // The fixed seed gives the same 300000 bytes on every run.
  std::mt19937 gen(5);
  std::string big(300000, '\0');
  for (char& c : big) c = static_cast<char>(gen());
  std::string escapes;
  for (int rep = 0; rep < 8; ++rep)
    for (int i = 0; i < 256; ++i) escapes += static_cast<char>(i);
  // After eight rounds of all 256 byte values come CRs that follow "@" and doubled ZDLEs, which
  // the sender must escape.
  escapes += "@\r@\r\x18\x18";
  std::vector<std::pair<std::string, std::string>> batch = {
      {"one.txt", "x"}, {"escapes.bin", escapes}, {"big.bin", big}};
  std::vector<std::string> paths;
  for (auto& [name, data] : batch) paths.push_back(files.Write(name, data));

  qtest::PeerProcess node(
      qtest::PeerLink::kSocketPair,
      {"node", QUILLAN_SOURCE_DIR "/tests/serial/zmodemjs/receive.js", modules, out.path()},
      out.path(), files.Path("node.log"));
  ASSERT_TRUE(node.Started());
  SystemClock clock;
  KitCode status = KitCode{-1};
  {
    FdPort port(node.fd(), node.fd(), clock);
    auto engine = ZmodemInit(port, clock, DiskFiles());
    ASSERT_TRUE(engine);
    size_t next = 0;
    // Hands out the paths in batch order; returning false once they run out tells the engine there
    // are no more files.
    engine->SetNextFileHook([&](TransferEngine&, std::string& name) {
      if (next >= paths.size()) return false;
      name = paths[next++];
      return true;
    });
    engine->Transmit();
    status = engine->Status();
    port.WaitOutput(0, 2000);
    port.Close();
  }
  node.CloseFd();
  // Node must have exited before the files are compared, or its last writes might still be
  // missing. Its log is printed if the exit code is not 0.
  EXPECT_EQ(node.WaitOrKill(10000), 0) << qtest::ReadWholeFile(files.Path("node.log"));
  EXPECT_EQ(status, KitCode::kOk) << ErrorText(status);
  for (auto& [name, data] : batch)
    EXPECT_TRUE(qtest::ReadWholeFile(out.Path(name)) == data) << name;
}

}  // namespace
}  // namespace tarnell
