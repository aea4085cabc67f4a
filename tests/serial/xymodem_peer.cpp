/*
 * Builds the test data and runs one transfer for the X/YMODEM tests. RunSender starts a receiver
 * process, drives an engine over its descriptor until Transmit returns, then collects the engine's
 * results, the receiver's exit code and its log in one Outcome.
 */
#include "tests/serial/xymodem_peer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "serial/fd_port.h"
#include "serial/transfer_engine.h"
#include "serial/xymodem.h"
#include "support/clock.h"

namespace tarnell::xytest {

std::vector<TestFile> InteropFiles(size_t randomBytes) {
  // The fixed seed makes every run send the same bytes. The rows below draw from it in order, so
  // moving or resizing one changes the random files after it.
  std::mt19937 rng(20261221);
  auto random = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
  };
  // The bytes ZMODEM and flow control care about, CP/M's 0x1A pad byte and
  // NUL, in runs and alone, then every byte value once.
  std::string escapes;
  const char special[] = {0x18,   0x11, 0x13, 0x10, 0x0D, '\xFF', '\x90', '\x91',
                          '\x93', '@',  0x0D, 0x1A, 0x00, 0x7F,   '\x8D'};
  // Runs of 1, 2 and 3 in turn give 79 of each of the 15 entries, 1185 bytes. With the 257 that
  // follow, the file has 1442 and spills past one 1K block.
  for (int round = 0; round < 40; ++round)
    for (char c : special) escapes.append(static_cast<size_t>(1 + round % 3), c);
  for (int b = 0; b < 256; ++b) escapes += static_cast<char>(b);
  escapes += '\x18';  // ends on CAN
  return {
      // Capitals, alone or mixed, must arrive as they are named.
      {"Empty.Bin", ""},
      {"ONE.BIN", "\x18"},
      {"k1023.bin", random(1023)},
      {"k1024.bin", random(1024)},
      {"k1025.bin", random(1025)},
      {"escapes.bin", escapes},
      {"random.bin", random(randomBytes)},
  };
}

Outcome RunSender(Link link, const std::vector<std::string>& argv, const std::string& cwd,
                  const std::string& log, bool batch, bool oneK,
                  const std::vector<std::string>& paths,
                  const std::function<void(TransferEngine&, PeerProcess&)>& onStatus, bool gMode) {
  Outcome o;
  PeerProcess peer(link, argv, cwd, log);
  EXPECT_TRUE(peer.Started());
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded and a
  // default Outcome goes back.
  if (!peer.Started()) return o;
  SystemClock clock;
  {
    FdPort port(peer.fd(), peer.fd(), clock);
    auto engine = batch ? YmodemInit(port, clock, DiskFiles(), oneK, gMode)
                        : XmodemInit(port, clock, DiskFiles(), oneK, gMode);
    size_t next = 0;
    // Hands out the paths in order; false says there are no more.
    engine->SetNextFileHook([&](TransferEngine&, std::string& name) {
      if (next >= paths.size()) return false;
      name = paths[next++];
      return true;
    });
    // Outside a batch the name is set up front, and at() throws if paths is empty.
    if (!batch) engine->SetFileName(paths.at(0));
    engine->SetLogHook([&](TransferEngine&, LogEvent event) { o.events.push_back(event); });
    if (onStatus) {
      engine->SetStatusHook([&](TransferEngine& e, bool, bool) { onStatus(e, peer); });
    }
    engine->Transmit();
    o.status = engine->Status();
    o.protocolType = engine->ProtocolType();
    o.checkType = engine->CheckType();
  }
  // The engine and port are gone by now, and the log is read only after the wait.
  o.receiverExit = peer.WaitOrKill(10000);
  o.receiverLog = ReadWholeFile(log);
  return o;
}

}  // namespace tarnell::xytest
