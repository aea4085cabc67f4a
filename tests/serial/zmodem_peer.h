// Running an outside receiver against the kit's sender: the receiver is a
// qtest::PeerProcess on a pty or a socketpair, and a relay (tests/common)
// can sit between it and the sender and damage or hold bytes on the way.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/common/peer_process.h"
#include "tests/common/relay.h"

namespace ztest {

// The link a test names "pty" or "socket".
inline qtest::PeerLink LinkKind(const std::string& kind) {
  return kind == "pty" ? qtest::PeerLink::kPty : qtest::PeerLink::kSocketPair;
}

// The relays of the tests' harness, by the names these tests know them.
using qtest::HoldingRelay;
using qtest::Relay;

}  // namespace ztest
