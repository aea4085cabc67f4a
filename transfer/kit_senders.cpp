// The serial kit's senders behind TransferKit. Kept apart from the transfer
// run so that programs and tests that bring their own engines do not pull
// the senders in.
#include "serial/file_source.h"
#include "transfer/transfer_run.h"

namespace tarnell {

TransferKit KitSenders() {
  TransferKit kit;
  kit.make = [](const ProtocolInfo& protocol, Port& port, Clock& clock) {
    auto engine = MakeSender(protocol, port, clock, DiskFiles());
    // A value that is no number of bytes sets no window (the guide says so).
    int64_t window = ZmodemWindowFromEnvironment();
    if (engine && window > 0) (*engine)->ZmodemSetWindow(window);
    return engine;
  };
  kit.fileOps = &RealFileOps();
  return kit;
}

}  // namespace tarnell
