// Fuzzes the ZMODEM sender machine with what a receiver may answer:
// headers in any order, garbage, cancels, at any moment. The input is a
// list of pieces, each a length byte and that many bytes; a piece reaches
// the machine each time it hands output to the line, as a receiver answers
// what it sees. No line and no port: the machine is fed directly, time
// jumps to its next due time, and a session that gets no more answers ends
// by its own timeouts. The sender sends a two-file batch
// (a small file and an empty one) and must end cleanly: every file it starts
// is logged as sent, skipped or failed exactly once, and the progress it
// reports never passes the file's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "serial/kit_status.h"
#include "serial/memory_files.h"
#include "serial/senders.h"
#include "support/fake_clock.h"
#include "tests/serial/machine_pump.h"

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
  auto machine = tarnell::ZmodemMachine(Files());
  tarnell::machinetest::MachinePump pump(*machine, clock);
  size_t next = 0;
  pump.toReceiver = [&](std::string_view) {
    if (next < pieces.size()) pump.Feed(pieces[next++], -1);
  };
  std::vector<std::string> queue = {"small.bin", "empty.bin"};
  size_t file = 0;
  tarnell::SenderHooks hooks;
  hooks.nextFile = [&](std::string& name) {
    if (file >= queue.size()) return false;
    name = queue[file++];
    return true;
  };
  int open = 0;  // files started and not yet ended
  hooks.log = [&](tarnell::LogEvent event) {
    if (event == tarnell::LogEvent::kFileStarts) {
      if (open != 0) std::abort();
      ++open;
    } else if (event == tarnell::LogEvent::kFileSent || event == tarnell::LogEvent::kFileSkipped ||
               event == tarnell::LogEvent::kFileFailed) {
      if (open != 1) std::abort();
      --open;
    }
  };
  hooks.status = [&](bool, bool) {
    const tarnell::SenderFigures& f = machine->Figures();
    if (f.bytesSent < 0 || f.bytesSent > f.fileSize) std::abort();
  };
  machine->Setup(tarnell::SenderSetup{}, std::move(hooks));
  if (!pump.Run()) std::abort();  // stuck, or past an hour of fake time
  if (open != 0) std::abort();
  return 0;
}
