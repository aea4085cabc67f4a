// The serial kit's senders behind TransferKit. Kept apart from the transfer
// run so that programs and tests that bring their own engines do not pull
// the senders in.
#include "transfer/transfer_run.h"

#include "serial/file_source.h"

namespace tarnell {

TransferKit KitSenders() {
  TransferKit kit;
  kit.make = [](const ProtocolInfo& protocol, Port& port, Clock& clock, KitCode& status) {
    return MakeSender(protocol, port, clock, DiskFiles(), status);
  };
  kit.fileOps = &RealFileOps();
  return kit;
}

}  // namespace tarnell
