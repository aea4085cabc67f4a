// Fuzzes the ZMODEM sender with what a receiver may answer: headers in any
// order, garbage, cancels, at any moment. The input is a list of pieces,
// each a length byte and that many bytes; a piece reaches the sender each
// time it puts output on the line, as a receiver answers what it sees. Time
// is a fake clock, so every wait ends at once, and a session that gets no
// more answers ends by its own timeouts. The sender sends a two-file batch
// (a small file and an empty one) and must end cleanly: every file it starts
// is logged as sent, skipped or failed exactly once, and the progress it
// reports never passes the file's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/fake_port.h"
#include "serial/kit_status.h"
#include "serial/memory_files.h"
#include "serial/transfer_engine.h"
#include "support/fake_clock.h"

namespace {

// The files to send, made once for the whole run.
tarnell::MemoryFiles& Files() {
  static tarnell::MemoryFiles files = [] {
    tarnell::MemoryFiles f;
    std::string data;
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7 + (i >> 5)));
    f.Add("small.bin", data);
    f.Add("empty.bin", "");
    return f;
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < size;) {
    size_t n = data[i++];
    n = std::min(n, size - i);
    pieces.emplace_back(reinterpret_cast<const char*>(data + i), n);
    i += n;
  }

  tarnell::FakeClock clock;
  tarnell::FakePort port(clock);
  size_t next = 0;
  port.onWrite = [&](std::string_view) {
    if (next < pieces.size()) port.Feed(pieces[next++]);
  };
  tarnell::KitCode status = tarnell::KitCode{-1};
  auto engine = tarnell::ZmodemInit(port, clock, Files(), status);
  if (!engine) std::abort();
  std::vector<std::string> queue = {"small.bin", "empty.bin"};
  size_t file = 0;
  engine->SetNextFileHook([&](tarnell::TransferEngine&, std::string& name) {
    if (file >= queue.size()) return false;
    name = queue[file++];
    return true;
  });
  int open = 0;  // files started and not yet ended
  engine->SetLogHook([&](tarnell::TransferEngine&, tarnell::LogEvent event) {
    if (event == tarnell::LogEvent::kFileStarts) {
      if (open != 0) std::abort();
      ++open;
    } else if (event == tarnell::LogEvent::kFileSent || event == tarnell::LogEvent::kFileSkipped ||
               event == tarnell::LogEvent::kFileFailed) {
      if (open != 1) std::abort();
      --open;
    }
  });
  engine->SetStatusHook([&](tarnell::TransferEngine& e, bool, bool) {
    int64_t done = e.BytesTransferred();
    if (done < 0 || done > e.FileSize()) std::abort();
  });
  engine->Transmit();
  if (open != 0) std::abort();
  return 0;
}
