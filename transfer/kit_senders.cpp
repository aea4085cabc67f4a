// The serial kit's senders behind TransferKit. Kept apart from the transfer
// run so that programs and tests that bring their own engines do not pull
// the senders in.
#include "transfer/transfer_run.h"

namespace tarnell {

TransferKit KitSenders() {
  TransferKit kit;
  kit.make = MakeSender;
  kit.fileOps = &RealFileOps();
  return kit;
}

}  // namespace tarnell
