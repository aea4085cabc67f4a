// The X/YMODEM interop tests: a receiver program as a PeerProcess on a pty
// or a socketpair, the kit's sender on the other end through an FdPort, and
// the files every such test sends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serial/transfer_engine.h"
#include "tests/common/peer_process.h"
#include "tests/common/temp_dir.h"

namespace tarnell::xytest {

using Link = qtest::PeerLink;
inline const char* LinkName(Link link) {
  return qtest::PeerLinkName(link);
}
using qtest::PeerProcess;

using qtest::OnPath;
using qtest::ReadWholeFile;

// The files every interop test sends: edge sizes around a 1K block, bytes
// that other protocols must escape, and a few megabytes of random data.
struct TestFile {
  std::string name;
  std::string content;
};
std::vector<TestFile> InteropFiles(size_t randomBytes);

struct Outcome {
  KitCode status = KitCode{-1};
  ProtocolKind protocolType = ProtocolKind::kXmodem;
  CheckKind checkType = CheckKind::kNone;
  std::vector<LogEvent> events;
  int receiverExit = -2;
  std::string receiverLog;
};

// Runs one engine (YMODEM for a batch, otherwise XMODEM with the first path)
// on an FdPort against one receiver program started on `link`.
Outcome RunSender(Link link, const std::vector<std::string>& argv, const std::string& cwd,
                  const std::string& log, bool batch, bool oneK,
                  const std::vector<std::string>& paths,
                  const std::function<void(TransferEngine&, PeerProcess&)>& onStatus = nullptr,
                  bool gMode = false);

}  // namespace tarnell::xytest
